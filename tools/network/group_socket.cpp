#include "network/group_socket.h"

#include <sys/socket.h>

#include <cstring>

#include "ip_address.h"
#include "network/socket_statistics.h"
#include "network_interfaces.h"

namespace plugin_host {

GroupSocket::GroupSocket(const multicast::CameraAddress& address)
    : m_socket(multicast::socketFamilyOf(address.group)),
      m_group(multicast::ipAddressOf(address.group)),
      m_inode(socketInode(m_socket.descriptor())) {
    setUp(address);
}

std::vector<int> GroupSocket::joinedInterfaces() const {
    return m_memberships ? m_memberships->joined() : std::vector<int>();
}

int GroupSocket::receive(char* buffer, int flags) {
    const int received = m_socket.receive(buffer, kBufferBytes, flags);
    if (received <= 0) {
        return received;
    }
    // Bound to the wildcard address for a link-local group, it sees unicast too.
    return m_socket.lastDatagram().destination == m_group &&
                   m_memberships->takesSender(m_socket.lastDatagram().source)
               ? received
               : 0;
}

void GroupSocket::rejoin() {
    m_memberships->joinAllowed(multicast::multicastInterfaces(m_socket.family()));
}

bool GroupSocket::setUp(const multicast::CameraAddress& address) {
    if (m_socket.descriptor() < 0 || !m_socket.setAddressReuse(true)) {
        return fail();
    }
    m_socket.setReceiveBufferSize(kReceiveBufferBytes);
    // Bound to the group, it receives only datagrams sent to the group.
    if (!m_socket.setReceiveTimeout(kReceiveTimeoutMilliseconds) ||
        !m_socket.bind(multicast::bindAddressFor(address.group), address.port)) {
        return fail();
    }
    m_memberships.emplace(m_socket, address);
    bool allowsAny = false;
    const std::vector<multicast::MulticastInterface> interfaces =
        multicast::multicastInterfaces(m_socket.family());
    for (const multicast::MulticastInterface& interface : interfaces) {
        allowsAny = allowsAny || m_memberships->allows(interface);
    }
    if (!allowsAny) {
        m_setupError = std::string("no interface is up with multicast and an ") +
                       (m_socket.family() == AF_INET6 ? "IPv6" : "IPv4") + " address" +
                       (address.options.localAddress.isNull() ? "" : " of localaddr");
        return false;
    }
    return m_memberships->joinAllowed(interfaces) || fail();
}

bool GroupSocket::fail() {
    const multicast::SocketFailure failure = m_socket.lastFailure();
    m_setupError = std::string(multicast::socketStepName(failure.step)) +
                   " failed: " + std::strerror(failure.error);
    return false;
}

}  // namespace plugin_host
