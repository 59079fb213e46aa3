#include "udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace ulo {
namespace network {

const HostAddress HostAddress::anyHost(INADDR_ANY);

namespace {

bool parseIPv4(const QString& text, in_addr* address) {
    QHostAddress parsed;
    if (!parsed.setAddress(text) || parsed.protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    address->s_addr = htonl(parsed.toIPv4Address());
    return true;
}

// Linux doubles a requested receive buffer for its bookkeeping and reports the doubled
// figure, so a request was capped when less than twice of it came back.
bool wasCapped(int requested, int granted) {
    return static_cast<std::int64_t>(granted) < 2 * static_cast<std::int64_t>(requested);
}

// The end of a receive's wait; a timeout of 0 waits for ever.
class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : m_bounded(timeoutMs > 0), m_end(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

    // What poll takes: -1 for no limit, else the milliseconds left, at least 0.
    int remainingMs() const {
        if (!m_bounded) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool m_bounded;
    Clock::time_point m_end;
};

// Waits in poll rather than in a blocking recv so that a signal costs only the time it
// took: the wait goes on for what is left of the timeout and is not mistaken for a silent
// network, yet never lasts longer than the timeout in total.
bool waitUntilReadable(int descriptor, const Deadline& deadline) {
    for (;;) {
        pollfd readable{descriptor, POLLIN, 0};
        const int ready = ::poll(&readable, 1, deadline.remainingMs());
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

// What recv reports for a datagram, as the count of bytes it placed in the buffer.
int bytesPlaced(ssize_t received, int bufferSize) {
    return received > bufferSize ? bufferSize : static_cast<int>(received);
}

}  // namespace

UDPSocket::UDPSocket(int addressFamily) : m_descriptor(-1) {
    if (addressFamily != AF_INET) {
        return;
    }
    m_descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // Bound to the wildcard address, a Linux socket would otherwise get the datagrams of
    // every group that any socket on the machine joined on this port: two cameras on one
    // port with different groups would read each other's streams. A socket that cannot be
    // kept to its own groups is not used at all.
    if (m_descriptor >= 0 && !setIntOption(IPPROTO_IP, IP_MULTICAST_ALL, 0)) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

UDPSocket::~UDPSocket() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool UDPSocket::setIntOption(int level, int option, int value) {
    return m_descriptor >= 0 &&
           ::setsockopt(m_descriptor, level, option, &value, sizeof value) == 0;
}

// SO_REUSEADDR alone lets any number of receivers bind one UDP port on Linux, and each of
// them gets every multicast datagram for its groups. SO_REUSEPORT is left off: it would
// only add load balancing of unicast datagrams between the sockets, which a receiver of a
// whole stream must never have.
bool UDPSocket::setAddressReuse(bool enabled) {
    return setIntOption(SOL_SOCKET, SO_REUSEADDR, enabled ? 1 : 0);
}

bool UDPSocket::setReceiveBufferSize(int bytes) {
    if (bytes <= 0 || !setIntOption(SOL_SOCKET, SO_RCVBUF, bytes)) {
        return false;
    }
    // net.core.rmem_max caps SO_RCVBUF; a server with CAP_NET_ADMIN may go past it. Without
    // the privilege the capped buffer stands: a smaller buffer is no reason to fail.
    if (wasCapped(bytes, receiveBufferSize())) {
        setIntOption(SOL_SOCKET, SO_RCVBUFFORCE, bytes);
    }
    return receiveBufferSize() > 0;
}

int UDPSocket::receiveBufferSize() const {
    int granted = 0;
    socklen_t length = sizeof granted;
    if (m_descriptor < 0 ||
        ::getsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
        return -1;
    }
    return granted;
}

bool UDPSocket::setReceiveTimeout(int milliseconds) {
    if (m_descriptor < 0 || milliseconds < 0) {
        return false;
    }
    timeval timeout{};
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return false;
    }
    m_receiveTimeoutMs = milliseconds;
    return true;
}

bool UDPSocket::bind(const SocketAddress& address) {
    if (m_descriptor < 0) {
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address.host().toIPv4());
    local.sin_port = htons(address.port());
    return ::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool UDPSocket::joinMulticastGroup(const QString& group, const QString& localInterface) {
    return changeMembership(IP_ADD_MEMBERSHIP, group, localInterface);
}

bool UDPSocket::leaveMulticastGroup(const QString& group, const QString& localInterface) {
    return changeMembership(IP_DROP_MEMBERSHIP, group, localInterface);
}

bool UDPSocket::changeMembership(int option, const QString& group, const QString& localInterface) {
    ip_mreq membership{};
    if (m_descriptor < 0 || !parseIPv4(group, &membership.imr_multiaddr) ||
        !parseIPv4(localInterface, &membership.imr_interface)) {
        return false;
    }
    return ::setsockopt(m_descriptor, IPPROTO_IP, option, &membership, sizeof membership) == 0;
}

int UDPSocket::receive(char* buffer, int size, int flags) {
    if (m_descriptor < 0 || !buffer || size <= 0) {
        return -1;
    }
    const bool waits = (flags & MSG_DONTWAIT) == 0;
    const Deadline deadline(m_receiveTimeoutMs);
    if (waits) {
        // One system call per datagram: SO_RCVTIMEO bounds this wait. Only a signal sends
        // the rest of the wait to poll below.
        const ssize_t got = ::recv(m_descriptor, buffer, static_cast<size_t>(size), flags);
        if (got >= 0) {
            return bytesPlaced(got, size);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
    while (!waits || waitUntilReadable(m_descriptor, deadline)) {
        // Readiness can be stale (a datagram that fails its checksum is dropped only at
        // recv), so the read itself never blocks and the wait resumes for what is left.
        const ssize_t got =
            ::recv(m_descriptor, buffer, static_cast<size_t>(size), flags | MSG_DONTWAIT);
        if (got >= 0) {
            return bytesPlaced(got, size);
        }
        if (!waits || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return -1;
        }
    }
    return -1;
}

}  // namespace network
}  // namespace ulo
