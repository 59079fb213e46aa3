#include "receive_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace multicast {

namespace {

using Clock = std::chrono::steady_clock;

// Linux doubles a requested receive buffer for its bookkeeping and reports the doubled
// figure, so a request was capped when less than twice of it came back.
bool wasCapped(int requested, int granted) {
    return static_cast<std::int64_t>(granted) < 2 * static_cast<std::int64_t>(requested);
}

// A socket address of the family, for bind and for the protocol-independent requests.
sockaddr_storage socketAddressOf(const QHostAddress& address, std::uint16_t port) {
    sockaddr_storage storage{};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
        ipv6->sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&ipv6->sin6_addr, bytes.c, sizeof ipv6->sin6_addr);
        ipv6->sin6_port = htons(port);
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
        ipv4->sin_port = htons(port);
    }
    return storage;
}

socklen_t socketAddressLength(int family) {
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

IpAddress senderAddressOf(const sockaddr_storage& storage) {
    IpAddress address;
    if (storage.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(storage);
        address.family = AF_INET;
        std::memcpy(address.bytes.data(), &ipv4.sin_addr, IpAddress::kIpv4Bytes);
    } else if (storage.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(storage);
        address.family = AF_INET6;
        std::memcpy(address.bytes.data(), &ipv6.sin6_addr, IpAddress::kIpv6Bytes);
    }
    return address;
}

// The end of a receive's wait; a timeout of 0 waits for ever.
class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : m_start(Clock::now()),
          m_end(timeoutMs > 0 ? m_start + std::chrono::milliseconds(timeoutMs)
                              : Clock::time_point::max()) {}

    // When the receive began.
    Clock::time_point start() const { return m_start; }
    Clock::time_point end() const { return m_end; }
    // What poll takes: -1 for no limit, else the milliseconds left, at least 0.
    int remainingMs() const {
        if (m_end == Clock::time_point::max()) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

private:
    Clock::time_point m_start;
    Clock::time_point m_end;
};

// Waits in poll rather than in a blocking receive so that a signal costs only the time it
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

// Sleeps until the time given on the steady clock, which is CLOCK_MONOTONIC on Linux; a
// signal only shortens the sleep.
void sleepUntil(Clock::time_point end) {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(nanoseconds / 1000000000),
                         static_cast<long>(nanoseconds % 1000000000)};
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// The kernel had no datagram for the call, or a signal came first: neither is a failure.
bool isNothingYet(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

// Slots as large as the largest datagram, so that none is ever cut; the kernel writes
// only as far as each datagram goes, so a slot costs resident memory only as far as the
// datagrams it held. One control block per slot for the datagram's packet information and
// its arrival time.
class ReceiveSocket::Batch {
public:
    // Each slot's message header is set up once: a call changes only the lengths and flags of
    // the slots it fills, which are set back after it.
    Batch() : m_bytes(new std::uint8_t[kSlotStride * kDatagramsPerBatch]) {
        for (int slot = 0; slot < kDatagramsPerBatch; ++slot) {
            m_vectors[slot] = {m_bytes.get() + slot * kSlotStride, kLargestIpv6Datagram};
            msghdr& header = m_messages[slot].msg_hdr;
            header = msghdr{};
            header.msg_name = &m_senders[slot];
            header.msg_iov = &m_vectors[slot];
            header.msg_iovlen = 1;
            header.msg_control = m_controls[slot].bytes;
            resetLengths(slot);
        }
    }

    // One recvmmsg without waiting: true when it took at least one datagram.
    bool takeFrom(int descriptor) {
        for (int slot = 0; slot < m_count; ++slot) {
            resetLengths(slot);
        }
        const int taken =
            ::recvmmsg(descriptor, m_messages, kDatagramsPerBatch, MSG_DONTWAIT, nullptr);
        m_count = taken > 0 ? taken : 0;
        m_next = 0;
        m_offset = 0;
        return taken > 0;
    }

    int size() const { return m_count; }
    bool full() const { return m_count == kDatagramsPerBatch; }
    bool empty() const { return m_next >= m_count; }

    // Copies the next datagram, or what the caller's buffer takes of it, and moves on once
    // the datagram is handed out whole.
    int handOut(char* buffer, int size, DatagramOrigin* origin) {
        const int length = static_cast<int>(m_messages[m_next].msg_len);
        const int part = std::min(length - m_offset, size);
        if (part > 0) {
            std::memcpy(buffer,
                        static_cast<const std::uint8_t*>(m_vectors[m_next].iov_base) + m_offset,
                        static_cast<std::size_t>(part));
        }
        if (m_offset == 0) {
            describe(m_next, origin);
        }
        origin->continuation = m_offset > 0;
        m_offset += part;
        if (m_offset >= length) {
            ++m_next;
            m_offset = 0;
        }
        return part;
    }

private:
    static constexpr int kSlotStride = 65536;
    static_assert(kSlotStride >= kLargestIpv6Datagram, "a slot holds any datagram");
    struct Control {
        alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(timespec))];
    };
    static_assert(sizeof(in6_pktinfo) >= sizeof(in_pktinfo), "room for either family's");

    void resetLengths(int slot) {
        msghdr& header = m_messages[slot].msg_hdr;
        header.msg_namelen = sizeof m_senders[slot];
        header.msg_controllen = sizeof m_controls[slot].bytes;
        header.msg_flags = 0;
    }

    void describe(int slot, DatagramOrigin* origin) {
        msghdr& header = m_messages[slot].msg_hdr;
        origin->source = senderAddressOf(m_senders[slot]);
        origin->size = static_cast<int>(m_messages[slot].msg_len);
        origin->interfaceIndex = 0;
        origin->destination = {};
        origin->arrival = {};
        for (cmsghdr* control = CMSG_FIRSTHDR(&header); control;
             control = CMSG_NXTHDR(&header, control)) {
            if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(control), sizeof info);
                origin->interfaceIndex = info.ipi_ifindex;
                origin->destination.family = AF_INET;
                std::memcpy(origin->destination.bytes.data(), &info.ipi_addr,
                            IpAddress::kIpv4Bytes);
            } else if (control->cmsg_level == IPPROTO_IPV6 && control->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info;
                std::memcpy(&info, CMSG_DATA(control), sizeof info);
                origin->interfaceIndex = static_cast<int>(info.ipi6_ifindex);
                origin->destination.family = AF_INET6;
                std::memcpy(origin->destination.bytes.data(), &info.ipi6_addr,
                            IpAddress::kIpv6Bytes);
            } else if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS) {
                timespec arrival;
                std::memcpy(&arrival, CMSG_DATA(control), sizeof arrival);
                origin->arrival = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(arrival.tv_sec) +
                        std::chrono::nanoseconds(arrival.tv_nsec)));
            }
        }
    }

    std::unique_ptr<std::uint8_t[]> m_bytes;
    mmsghdr m_messages[kDatagramsPerBatch];
    iovec m_vectors[kDatagramsPerBatch];
    sockaddr_storage m_senders[kDatagramsPerBatch];
    Control m_controls[kDatagramsPerBatch];
    int m_count = 0;
    int m_next = 0;
    int m_offset = 0;  // how much of the next datagram earlier receives handed out
};

void ReceiveSocket::BatchDeleter::operator()(Batch* batch) const {
    delete batch;
}

const char* socketStepName(SocketStep step) {
    switch (step) {
        case SocketStep::None:
            return "none";
        case SocketStep::Create:
            return "create";
        case SocketStep::AddressReuse:
            return "address reuse";
        case SocketStep::ReceiveBufferSize:
            return "receive buffer size";
        case SocketStep::ReceiveTimeout:
            return "receive timeout";
        case SocketStep::Bind:
            return "bind";
        case SocketStep::Join:
            return "join";
        case SocketStep::Leave:
            return "leave";
        case SocketStep::BlockSource:
            return "block source";
        case SocketStep::Receive:
            return "receive";
    }
    return "unknown";
}

ReceiveSocket::ReceiveSocket(int addressFamily) : m_family(addressFamily) {
    if (addressFamily != AF_INET && addressFamily != AF_INET6) {
        failed(SocketStep::Create, EAFNOSUPPORT);
        return;
    }
    m_descriptor = ::socket(addressFamily, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_descriptor < 0) {
        failed(SocketStep::Create, errno);
        return;
    }
    // Without MULTICAST_ALL off, a Linux socket would get the datagrams of every group
    // that any socket on the machine joined on this port. The packet information tells each
    // datagram's arrival interface and destination, SO_TIMESTAMPNS its arrival time. An
    // IPv6 socket takes IPv6 only, so that an IPv4 group on the same port stays apart. A
    // socket lacking any of them is not used at all.
    const bool ready =
        addressFamily == AF_INET
            ? setIntOption(SocketStep::Create, IPPROTO_IP, IP_MULTICAST_ALL, 0) &&
                  setIntOption(SocketStep::Create, IPPROTO_IP, IP_PKTINFO, 1)
            : setIntOption(SocketStep::Create, IPPROTO_IPV6, IPV6_V6ONLY, 1) &&
                  setIntOption(SocketStep::Create, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0) &&
                  setIntOption(SocketStep::Create, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    if (!ready || !setIntOption(SocketStep::Create, SOL_SOCKET, SO_TIMESTAMPNS, 1)) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

ReceiveSocket::~ReceiveSocket() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool ReceiveSocket::failed(SocketStep step, int error) {
    m_lastFailure = {step, error};
    return false;
}

int ReceiveSocket::failedReceive(int error) {
    failed(SocketStep::Receive, error);
    return -1;
}

bool ReceiveSocket::isOwnFamily(const QHostAddress& address) const {
    return m_family == (address.protocol() == QAbstractSocket::IPv6Protocol   ? AF_INET6
                        : address.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET
                                                                              : 0);
}

int ReceiveSocket::protocolLevel() const {
    return m_family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
}

bool ReceiveSocket::setIntOption(SocketStep step, int level, int option, int value) {
    if (m_descriptor < 0) {
        return failed(step, EBADF);
    }
    if (::setsockopt(m_descriptor, level, option, &value, sizeof value) != 0) {
        return failed(step, errno);
    }
    return true;
}

// SO_REUSEADDR alone lets any number of receivers bind one UDP port on Linux, and each of
// them gets every multicast datagram for its groups. SO_REUSEPORT is left off: it would
// only add load balancing of unicast datagrams between the sockets, which a receiver of a
// whole stream must never have.
bool ReceiveSocket::setAddressReuse(bool enabled) {
    return setIntOption(SocketStep::AddressReuse, SOL_SOCKET, SO_REUSEADDR, enabled ? 1 : 0);
}

bool ReceiveSocket::setReceiveBufferSize(int bytes) {
    if (bytes <= 0) {
        return failed(SocketStep::ReceiveBufferSize, EINVAL);
    }
    if (!setIntOption(SocketStep::ReceiveBufferSize, SOL_SOCKET, SO_RCVBUF, bytes)) {
        return false;
    }
    // net.core.rmem_max caps SO_RCVBUF; a server with CAP_NET_ADMIN may go past it. Without
    // the privilege the capped buffer stands: a smaller buffer is no reason to fail.
    if (wasCapped(bytes, receiveBufferSize())) {
        int forced = bytes;
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &forced, sizeof forced);
    }
    return receiveBufferSize() > 0;
}

int ReceiveSocket::receiveBufferSize() const {
    int granted = 0;
    socklen_t length = sizeof granted;
    if (m_descriptor < 0 ||
        ::getsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
        return -1;
    }
    return granted;
}

bool ReceiveSocket::setReceiveTimeout(int milliseconds) {
    if (m_descriptor < 0) {
        return failed(SocketStep::ReceiveTimeout, EBADF);
    }
    if (milliseconds < 0) {
        return failed(SocketStep::ReceiveTimeout, EINVAL);
    }
    m_receiveTimeoutMs = milliseconds;
    return true;
}

bool ReceiveSocket::bind(const QHostAddress& address, std::uint16_t port) {
    if (m_descriptor < 0) {
        return failed(SocketStep::Bind, EBADF);
    }
    if (!isOwnFamily(address)) {
        return failed(SocketStep::Bind, EAFNOSUPPORT);
    }
    const sockaddr_storage local = socketAddressOf(address, port);
    if (::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&local),
               socketAddressLength(m_family)) != 0) {
        return failed(SocketStep::Bind, errno);
    }
    return true;
}

bool ReceiveSocket::joinGroup(const QHostAddress& group, int interfaceIndex) {
    return changeMembership(MCAST_JOIN_GROUP, SocketStep::Join, group, interfaceIndex);
}

bool ReceiveSocket::leaveGroup(const QHostAddress& group, int interfaceIndex) {
    return changeMembership(MCAST_LEAVE_GROUP, SocketStep::Leave, group, interfaceIndex);
}

bool ReceiveSocket::joinSourceSpecificGroup(const QHostAddress& group, const QHostAddress& source,
                                            int interfaceIndex) {
    return changeSourceFilter(MCAST_JOIN_SOURCE_GROUP, SocketStep::Join, group, source,
                              interfaceIndex);
}

bool ReceiveSocket::leaveSourceSpecificGroup(const QHostAddress& group, const QHostAddress& source,
                                             int interfaceIndex) {
    return changeSourceFilter(MCAST_LEAVE_SOURCE_GROUP, SocketStep::Leave, group, source,
                              interfaceIndex);
}

bool ReceiveSocket::blockSource(const QHostAddress& group, const QHostAddress& source,
                                int interfaceIndex) {
    return changeSourceFilter(MCAST_BLOCK_SOURCE, SocketStep::BlockSource, group, source,
                              interfaceIndex);
}

// The RFC 3678 requests, the same for both families, take the interface by index.
bool ReceiveSocket::changeMembership(int option, SocketStep step, const QHostAddress& group,
                                     int interfaceIndex) {
    if (m_descriptor < 0) {
        return failed(step, EBADF);
    }
    if (!isOwnFamily(group) || interfaceIndex <= 0) {
        return failed(step, EINVAL);
    }
    group_req request{};
    request.gr_interface = static_cast<std::uint32_t>(interfaceIndex);
    request.gr_group = socketAddressOf(group, 0);
    if (::setsockopt(m_descriptor, protocolLevel(), option, &request, sizeof request) != 0) {
        return failed(step, errno);
    }
    return true;
}

bool ReceiveSocket::changeSourceFilter(int option, SocketStep step, const QHostAddress& group,
                                       const QHostAddress& source, int interfaceIndex) {
    if (m_descriptor < 0) {
        return failed(step, EBADF);
    }
    if (!isOwnFamily(group) || !isOwnFamily(source) || interfaceIndex <= 0) {
        return failed(step, EINVAL);
    }
    group_source_req request{};
    request.gsr_interface = static_cast<std::uint32_t>(interfaceIndex);
    request.gsr_group = socketAddressOf(group, 0);
    request.gsr_source = socketAddressOf(source, 0);
    if (::setsockopt(m_descriptor, protocolLevel(), option, &request, sizeof request) != 0) {
        return failed(step, errno);
    }
    return true;
}

int ReceiveSocket::receive(char* buffer, int size, int flags) {
    if (m_descriptor < 0) {
        return failedReceive(EBADF);
    }
    if (!buffer || size <= 0) {
        return failedReceive(EINVAL);
    }
    try {
        if (!m_batch) {
            m_batch.reset(new Batch);
        }
    } catch (const std::bad_alloc&) {
        return failedReceive(ENOMEM);
    }
    if (m_batch->empty() && !refill(flags)) {
        return -1;
    }
    return m_batch->handOut(buffer, size, &m_lastDatagram);
}

bool ReceiveSocket::holdsDatagram() const {
    return m_batch && !m_batch->empty();
}

// After a full batch the kernel likely holds more, so the socket looks again at once; after
// any other, the next datagrams are given the gather time to arrive together, so that a
// flowing stream comes in batches (a silent network only spends that much of its wait).
// Only then does the socket block, and a datagram that ends the wait is taken at once.
bool ReceiveSocket::refill(int flags) {
    const Deadline deadline(m_receiveTimeoutMs);
    const bool wasFull = m_batch->full();
    m_gatherTime.observe(m_batch->size(), m_lastDatagram.arrival);
    if (wasFull || (flags & MSG_DONTWAIT)) {
        if (m_batch->takeFrom(m_descriptor)) {
            return true;
        }
        if (!isNothingYet(errno) || (flags & MSG_DONTWAIT)) {
            return failed(SocketStep::Receive, errno);
        }
    }
    sleepUntil(std::min(m_gatherTime.endAfter(deadline.start()), deadline.end()));
    do {
        if (m_batch->takeFrom(m_descriptor)) {
            return true;
        }
        // Readiness can be stale (a datagram that fails its checksum is dropped only when it
        // is taken), so the wait resumes for what is left.
        if (!isNothingYet(errno)) {
            return failed(SocketStep::Receive, errno);
        }
    } while (waitUntilReadable(m_descriptor, deadline));
    return failed(SocketStep::Receive, ETIMEDOUT);
}

std::chrono::steady_clock::time_point ReceiveSocket::GatherTime::tickAfter(
    std::chrono::steady_clock::time_point now, Duration length) {
    const auto tick = std::chrono::floor<std::chrono::milliseconds>(length);
    return std::chrono::steady_clock::time_point((now.time_since_epoch() / tick + 1) * tick);
}

void ReceiveSocket::GatherTime::observe(int datagrams,
                                        std::chrono::system_clock::time_point lastArrival) {
    const std::chrono::system_clock::time_point unknown{};
    if (datagrams <= 0) {
        return;
    }
    // A first batch, an arrival time missing or a step back of the system clock: the window
    // starts again from here.
    if (m_windowStart == unknown || lastArrival == unknown || lastArrival < m_windowStart) {
        m_windowStart = lastArrival;
        m_datagrams = 0;
        return;
    }
    m_datagrams += datagrams;
    const Duration span = lastArrival - m_windowStart;
    if (span < kRateWindow) {
        return;
    }
    // The interval is bounded first, so that a step forward of the system clock cannot
    // overflow the product.
    const Duration interval = std::min<Duration>(span / m_datagrams, kLongestGather);
    m_gather = std::clamp<Duration>(interval * kDatagramsPerBatch, kShortestGather, kLongestGather);
    m_windowStart = lastArrival;
    m_datagrams = 0;
}

}  // namespace multicast
