/*
 * Sets up a socket on a camera's group, filters what it receives, and keeps its memberships in
 * step with the interfaces. The constructor runs the whole setup and leaves the outcome in the
 * setup error text, which callers must find empty before they receive or rejoin, because both use
 * the memberships that setup creates. One rule, shared by setup and rejoin, decides whether
 * joining happens now or waits for a second allowed interface.
 */
#include "network/group_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "network/socket_statistics.h"
#include "network_interfaces.h"

namespace plugin_host {

// The inode is looked up from the descriptor, so m_socket has to be declared, and thus
// initialized, before m_inode.
GroupSocket::GroupSocket(const multicast::CameraAddress& address, Joining joining)
    : m_socket(multicast::socketFamilyOf(address.group)),
      m_inode(socketInode(m_socket.descriptor())),
      m_joining(joining) {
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
    // A datagram that the memberships turn down becomes 0, not -1, so that a caller draining the
    // socket goes on to the next one instead of taking it for empty.
    return m_memberships->takes(m_socket.lastDatagram()) ? received : 0;
}

void GroupSocket::rejoin() {
    const std::vector<multicast::MulticastInterface> interfaces =
        multicast::multicastInterfaces(m_socket.family());
    // Once joined, the socket keeps following the interfaces even if the allowed ones drop back to
    // one; the count matters only before the first join.
    if (hasJoined() || joinsWith(allowedAmong(interfaces))) {
        m_memberships->joinAllowed(interfaces);
    }
}

long GroupSocket::allowedAmong(const std::vector<multicast::MulticastInterface>& interfaces) const {
    return std::count_if(interfaces.begin(), interfaces.end(),
                         [this](const multicast::MulticastInterface& interface) {
                             return m_memberships->allows(interface);
                         });
}

bool GroupSocket::joinsWith(long allowedInterfaces) const {
    return m_joining == Joining::AtOnce || allowedInterfaces > 1;
}

bool GroupSocket::setUp(const multicast::CameraAddress& address) {
    // Address reuse must be set before bind, or the port that another socket already holds would
    // be refused.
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
    const std::vector<multicast::MulticastInterface> interfaces =
        multicast::multicastInterfaces(m_socket.family());
    const long allowed = allowedAmong(interfaces);
    // Checked apart from the socket's own failures: no system call failed here, so there is no
    // error number to report.
    if (allowed == 0) {
        m_setupError = std::string("no interface is up with multicast and an ") +
                       (m_socket.family() == AF_INET6 ? "IPv6" : "IPv4") + " address" +
                       (address.options.localAddress.isNull() ? "" : " of localaddr");
        return false;
    }
    // Waiting for a second interface counts as success: the socket is bound, has joined nothing,
    // and leaves the error empty. Only a failed join reaches fail().
    return !joinsWith(allowed) || m_memberships->joinAllowed(interfaces) || fail();
}

bool GroupSocket::fail() {
    const multicast::SocketFailure failure = m_socket.lastFailure();
    m_setupError = std::string(multicast::socketStepName(failure.step)) +
                   " failed: " + std::strerror(failure.error);
    return false;
}

}  // namespace plugin_host
