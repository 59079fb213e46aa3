/*
 * Wraps one IPv4 datagram descriptor, opened by the constructor and closed by the destructor. A
 * negative descriptor marks a socket that did not open, and each operation tests for it before
 * making a system call. Host addresses and ports stay in host byte order until bind converts them,
 * while group and interface texts are parsed straight into network order. Address reuse has to be
 * set before bind to affect it.
 */
#include "udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ulo {
namespace network {

namespace {

bool parseIPv4(const QString& text, in_addr* address) {
    // inet_pton returns 0 for malformed text, so only 1 counts as success. The temporary byte
    // array lives until the call has returned.
    return ::inet_pton(AF_INET, text.toLatin1().constData(), address) == 1;
}

}  // namespace

const HostAddress HostAddress::anyHost(INADDR_ANY);

HostAddress::HostAddress(unsigned int ipv4) : m_ipv4(ipv4) {}

SocketAddress::SocketAddress(const HostAddress& host, unsigned short port)
    : m_host(host), m_port(port) {}

UDPSocket::UDPSocket(int addressFamily)
    : m_descriptor(addressFamily == AF_INET
                       ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                       : -1) {}

UDPSocket::~UDPSocket() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool UDPSocket::setAddressReuse(bool enabled) {
    const int value = enabled ? 1 : 0;
    return m_descriptor >= 0 &&
           ::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == 0;
}

// Success does not prove the full size was granted: Linux silently caps the request at a system
// limit.
bool UDPSocket::setReceiveBufferSize(int bytes) {
    return m_descriptor >= 0 && bytes > 0 &&
           ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool UDPSocket::setReceiveTimeout(int milliseconds) {
    if (m_descriptor < 0 || milliseconds < 0) {
        return false;
    }
    // Microseconds must stay below one million, hence the split: 1500 ms becomes 1 s and 500000
    // us.
    const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

bool UDPSocket::bind(const SocketAddress& address) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address.m_host.m_ipv4);
    local.sin_port = htons(address.m_port);
    return m_descriptor >= 0 &&
           ::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool UDPSocket::joinMulticastGroup(const QString& group, const QString& localInterface) {
    return changeMembership(IP_ADD_MEMBERSHIP, group, localInterface);
}

bool UDPSocket::leaveMulticastGroup(const QString& group, const QString& localInterface) {
    return changeMembership(IP_DROP_MEMBERSHIP, group, localInterface);
}

// Leaving needs the same group and interface pair as the join. Text that does not parse ends the
// chain before the kernel is asked.
bool UDPSocket::changeMembership(int option, const QString& group, const QString& localInterface) {
    ip_mreq membership{};
    return m_descriptor >= 0 && parseIPv4(group, &membership.imr_multiaddr) &&
           parseIPv4(localInterface, &membership.imr_interface) &&
           ::setsockopt(m_descriptor, IPPROTO_IP, option, &membership, sizeof membership) == 0;
}

int UDPSocket::receive(char* buffer, int size, int flags) {
    if (m_descriptor < 0 || !buffer || size <= 0) {
        return -1;
    }
    for (;;) {
        const ssize_t received = ::recv(m_descriptor, buffer, static_cast<size_t>(size), flags);
        // A signal restarts the wait with the full timeout; an expired timeout is a different
        // error and returns -1.
        if (received >= 0 || errno != EINTR) {
            return static_cast<int>(received);
        }
    }
}

}  // namespace network
}  // namespace ulo
