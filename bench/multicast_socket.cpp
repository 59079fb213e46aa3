/*
 * Receives multicast datagrams singly or in batches, and works out the addresses the bench uses.
 * The constructor does all the socket setup and throws nothing for a failed system call: it
 * records the error and leaves the descriptor at -1, so a caller checks isOpen before receiving. A
 * batch is wired to its buffers once and can then be passed to receiveBatch or takeBatch again and
 * again, each call overwriting the slots it fills.
 */
#include "multicast_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

namespace {

// Above the 65507 payload bytes an IPv4 UDP datagram can carry, so no slot cuts one short.
constexpr std::size_t kLargestDatagramBytes = 65536;

}  // namespace

// The message headers point into m_vectors and these into m_storage, so none of the three may be
// resized afterwards. Slot 2, for example, starts at byte 131072.
DatagramBatch::DatagramBatch(int capacity)
    : m_storage(static_cast<std::size_t>(capacity) * kLargestDatagramBytes),
      m_vectors(static_cast<std::size_t>(capacity)),
      m_messages(static_cast<std::size_t>(capacity)) {
    for (std::size_t i = 0; i < m_messages.size(); ++i) {
        m_vectors[i].iov_base = m_storage.data() + i * kLargestDatagramBytes;
        m_vectors[i].iov_len = kLargestDatagramBytes;
        m_messages[i].msg_hdr.msg_iov = &m_vectors[i];
        m_messages[i].msg_hdr.msg_iovlen = 1;
    }
}

MulticastSocket::MulticastSocket(const std::string& group, std::uint16_t port,
                                 int receiveBufferBytes, int receiveTimeoutMilliseconds) {
    in_addr groupAddress{};
    if (inet_pton(AF_INET, group.c_str(), &groupAddress) != 1) {
        m_error = "not an IPv4 address: " + group;
        return;
    }
    m_descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_descriptor < 0) {
        fail("socket");
        return;
    }
    const int on = 1;
    const int off = 0;
    // Forcing the size past net.core.rmem_max needs CAP_NET_ADMIN; the plain request is
    // the fallback, capped by the system.
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes,
                     sizeof receiveBufferBytes) != 0 &&
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                     sizeof receiveBufferBytes) != 0) {
        fail("SO_RCVBUF");
        return;
    }
    // The time is split because tv_usec must stay below one million: 1500 ms becomes 1 s and
    // 500000 us. A timeout of 0 makes the kernel wait without limit.
    timeval timeout{};
    timeout.tv_sec = receiveTimeoutMilliseconds / 1000;
    timeout.tv_usec = (receiveTimeoutMilliseconds % 1000) * 1000;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq membership{};
    membership.imr_multiaddr = groupAddress;
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    // The first option that fails ends the chain. SO_REUSEADDR has to come before bind to let
    // several sockets share the port. With IP_MULTICAST_ALL off, groups joined by other sockets on
    // the machine are not delivered here, which binding to the wildcard address would otherwise
    // allow.
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        fail("SO_REUSEADDR");
    } else if (::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        fail("SO_RCVTIMEO");
    } else if (::setsockopt(m_descriptor, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0) {
        fail("IP_MULTICAST_ALL");
    } else if (::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fail("bind");
    } else if (::setsockopt(m_descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                            sizeof membership) != 0) {
        fail("IP_ADD_MEMBERSHIP");
    }
}

MulticastSocket::~MulticastSocket() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

void MulticastSocket::fail(const char* what) {
    // errno is turned into text before close, which may overwrite it. Setting the descriptor to -1
    // then keeps the destructor from closing it twice.
    m_error = std::string(what) + ": " + std::strerror(errno);
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

int MulticastSocket::grantedReceiveBuffer() const {
    int granted = -1;
    socklen_t size = sizeof granted;
    if (::getsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0) {
        return -1;
    }
    return granted;
}

int MulticastSocket::receive(void* buffer, int size) {
    // A datagram longer than size is cut to size and the rest is lost.
    return static_cast<int>(::recv(m_descriptor, buffer, static_cast<size_t>(size), 0));
}

// The kernel sets msg_len only in the slots it fills, so sizes at or beyond the returned count are
// left from earlier calls.
int MulticastSocket::receiveBatch(DatagramBatch* batch) {
    // MSG_WAITFORONE: only the first datagram is waited for, within the receive timeout.
    return ::recvmmsg(m_descriptor, batch->messages(), static_cast<unsigned>(batch->capacity()),
                      MSG_WAITFORONE, nullptr);
}

int MulticastSocket::takeBatch(DatagramBatch* batch) {
    return ::recvmmsg(m_descriptor, batch->messages(), static_cast<unsigned>(batch->capacity()),
                      MSG_DONTWAIT, nullptr);
}

// Writes group and port only on success, and does not check that the group is an address. The
// first colon after the scheme ends the host, so a bracketed IPv6 host is rejected.
bool parseUdpAddress(const std::string& url, std::string* group, std::uint16_t* port) {
    const std::string scheme = "udp://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        return false;
    }
    const std::size_t hostStart = scheme.size();
    const std::size_t colon = url.find(':', hostStart);
    if (colon == std::string::npos) {
        return false;
    }
    const std::size_t portEnd = url.find_first_of("/?", colon + 1);
    const std::string portText = url.substr(colon + 1, portEnd - colon - 1);
    char* end = nullptr;
    const unsigned long value = std::strtoul(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || value == 0 || value > 65535) {
        return false;
    }
    *group = url.substr(hostStart, colon - hostStart);
    *port = static_cast<std::uint16_t>(value);
    return true;
}

std::string groupAt(const std::string& first, int offset) {
    const auto step = static_cast<std::uint32_t>(offset);
    in6_addr address6{};
    if (inet_pton(AF_INET6, first.c_str(), &address6) == 1) {
        std::uint32_t last;
        std::memcpy(&last, address6.s6_addr + 12, sizeof last);
        // The sum is done in host byte order so that carries run the right way. Only the last 32
        // bits take part; a carry out of them is dropped. ff02::1 plus 2 gives [ff02::3].
        last = htonl(ntohl(last) + step);
        std::memcpy(address6.s6_addr + 12, &last, sizeof last);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &address6, text, sizeof text);
        return std::string("[") + text + "]";
    }
    in_addr address{};
    if (inet_pton(AF_INET, first.c_str(), &address) != 1) {
        return {};
    }
    address.s_addr = htonl(ntohl(address.s_addr) + step);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace bench
