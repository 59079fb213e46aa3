#include "udp_socket.h"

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

namespace ulo {
namespace network {

const HostAddress HostAddress::anyHost(INADDR_ANY);

namespace {

using Clock = std::chrono::steady_clock;

bool parseIPv4(const QString& text, in_addr* address) {
    QHostAddress parsed;
    if (!parsed.setAddress(text) || parsed.protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    address->s_addr = htonl(parsed.toIPv4Address());
    return true;
}

bool isIPv4(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv4Protocol;
}

// The protocol-independent request form: it names the interface by index.
sockaddr_storage socketAddressOf(const QHostAddress& address) {
    sockaddr_storage storage{};
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return storage;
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
    std::chrono::nanoseconds remaining() const {
        return m_bounded ? std::max(m_end - Clock::now(), Clock::duration::zero())
                         : Clock::duration::max();
    }

private:
    bool m_bounded;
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

// Sleeps for the time given or what is left of the deadline, whichever is shorter; a signal
// only shortens the sleep.
void sleepWithin(std::chrono::nanoseconds time, const Deadline& deadline) {
    const auto nanoseconds = std::min(time, deadline.remaining()).count();
    timespec pause{static_cast<time_t>(nanoseconds / 1000000000),
                   static_cast<long>(nanoseconds % 1000000000)};
    ::nanosleep(&pause, nullptr);
}

// The kernel had no datagram for the call, or a signal came first: neither is a failure.
bool isNothingYet(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

// Slots as large as the largest datagram, so that none is ever cut; the kernel writes
// only as far as each datagram goes, so a slot costs resident memory only as far as the
// datagrams it held. One control block per slot for the datagram's IP_PKTINFO and its
// arrival time.
class UDPSocket::Batch {
public:
    Batch() : m_bytes(new std::uint8_t[kSlotStride * kDatagramsPerBatch]) {}

    // One recvmmsg without waiting: true when it took at least one datagram.
    bool takeFrom(int descriptor) {
        for (int slot = 0; slot < kDatagramsPerBatch; ++slot) {
            m_vectors[slot] = {m_bytes.get() + slot * kSlotStride, kLargestDatagram};
            msghdr& header = m_messages[slot].msg_hdr;
            header = msghdr{};
            header.msg_name = &m_senders[slot];
            header.msg_namelen = sizeof m_senders[slot];
            header.msg_iov = &m_vectors[slot];
            header.msg_iovlen = 1;
            header.msg_control = m_controls[slot].bytes;
            header.msg_controllen = sizeof m_controls[slot].bytes;
        }
        const int taken =
            ::recvmmsg(descriptor, m_messages, kDatagramsPerBatch, MSG_DONTWAIT, nullptr);
        m_count = taken > 0 ? taken : 0;
        m_next = 0;
        m_offset = 0;
        return taken > 0;
    }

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
        describe(m_next, origin);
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
    static_assert(kSlotStride >= kLargestDatagram, "a slot holds any datagram");
    struct Control {
        alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec))];
    };

    void describe(int slot, DatagramOrigin* origin) {
        msghdr& header = m_messages[slot].msg_hdr;
        origin->source = ntohl(m_senders[slot].sin_addr.s_addr);
        origin->interfaceIndex = 0;
        origin->destination = 0;
        origin->arrival = {};
        for (cmsghdr* control = CMSG_FIRSTHDR(&header); control;
             control = CMSG_NXTHDR(&header, control)) {
            if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(control), sizeof info);
                origin->interfaceIndex = info.ipi_ifindex;
                origin->destination = ntohl(info.ipi_addr.s_addr);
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
    sockaddr_in m_senders[kDatagramsPerBatch];
    Control m_controls[kDatagramsPerBatch];
    int m_count = 0;
    int m_next = 0;
    int m_offset = 0;  // how much of the next datagram earlier receives handed out
};

void UDPSocket::BatchDeleter::operator()(Batch* batch) const {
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

UDPSocket::UDPSocket(int addressFamily) : m_descriptor(-1) {
    if (addressFamily != AF_INET) {
        failed(SocketStep::Create, EAFNOSUPPORT);
        return;
    }
    m_descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_descriptor < 0) {
        failed(SocketStep::Create, errno);
        return;
    }
    // Without IP_MULTICAST_ALL off, a Linux socket would get the datagrams of every group
    // that any socket on the machine joined on this port. IP_PKTINFO tells each datagram's
    // arrival interface and destination, SO_TIMESTAMPNS its arrival time. A socket lacking
    // any of them is not used at all.
    if (!setIntOption(SocketStep::Create, IPPROTO_IP, IP_MULTICAST_ALL, 0) ||
        !setIntOption(SocketStep::Create, IPPROTO_IP, IP_PKTINFO, 1) ||
        !setIntOption(SocketStep::Create, SOL_SOCKET, SO_TIMESTAMPNS, 1)) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

UDPSocket::~UDPSocket() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool UDPSocket::failed(SocketStep step, int error) {
    m_lastFailure = {step, error};
    return false;
}

int UDPSocket::failedReceive(int error) {
    failed(SocketStep::Receive, error);
    return -1;
}

bool UDPSocket::setIntOption(SocketStep step, int level, int option, int value) {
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
bool UDPSocket::setAddressReuse(bool enabled) {
    return setIntOption(SocketStep::AddressReuse, SOL_SOCKET, SO_REUSEADDR, enabled ? 1 : 0);
}

bool UDPSocket::setReceiveBufferSize(int bytes) {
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
    if (m_descriptor < 0) {
        return failed(SocketStep::ReceiveTimeout, EBADF);
    }
    if (milliseconds < 0) {
        return failed(SocketStep::ReceiveTimeout, EINVAL);
    }
    m_receiveTimeoutMs = milliseconds;
    return true;
}

bool UDPSocket::bind(const SocketAddress& address) {
    if (m_descriptor < 0) {
        return failed(SocketStep::Bind, EBADF);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address.host().toIPv4());
    local.sin_port = htons(address.port());
    if (::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return failed(SocketStep::Bind, errno);
    }
    return true;
}

bool UDPSocket::joinMulticastGroup(const QString& group, const QString& localInterface) {
    return changeMembership(IP_ADD_MEMBERSHIP, group, localInterface);
}

bool UDPSocket::leaveMulticastGroup(const QString& group, const QString& localInterface) {
    return changeMembership(IP_DROP_MEMBERSHIP, group, localInterface);
}

bool UDPSocket::joinMulticastGroup(const QHostAddress& group, int interfaceIndex) {
    return changeMembership(IP_ADD_MEMBERSHIP, group, interfaceIndex);
}

bool UDPSocket::leaveMulticastGroup(const QHostAddress& group, int interfaceIndex) {
    return changeMembership(IP_DROP_MEMBERSHIP, group, interfaceIndex);
}

// The RFC 3678 requests take the interface by index, as ip_mreqn does for any-source
// joins; IP_ADD_SOURCE_MEMBERSHIP would take it by address, which two interfaces may share.
bool UDPSocket::joinSourceSpecificGroup(const QHostAddress& group, const QHostAddress& source,
                                        int interfaceIndex) {
    return changeSourceFilter(MCAST_JOIN_SOURCE_GROUP, SocketStep::Join, group, source,
                              interfaceIndex);
}

bool UDPSocket::leaveSourceSpecificGroup(const QHostAddress& group, const QHostAddress& source,
                                         int interfaceIndex) {
    return changeSourceFilter(MCAST_LEAVE_SOURCE_GROUP, SocketStep::Leave, group, source,
                              interfaceIndex);
}

bool UDPSocket::blockSource(const QHostAddress& group, const QHostAddress& source,
                            int interfaceIndex) {
    return changeSourceFilter(MCAST_BLOCK_SOURCE, SocketStep::BlockSource, group, source,
                              interfaceIndex);
}

bool UDPSocket::changeMembership(int option, const QString& group, const QString& localInterface) {
    const SocketStep step = option == IP_ADD_MEMBERSHIP ? SocketStep::Join : SocketStep::Leave;
    ip_mreq membership{};
    if (m_descriptor < 0) {
        return failed(step, EBADF);
    }
    if (!parseIPv4(group, &membership.imr_multiaddr) ||
        !parseIPv4(localInterface, &membership.imr_interface)) {
        return failed(step, EINVAL);
    }
    if (::setsockopt(m_descriptor, IPPROTO_IP, option, &membership, sizeof membership) != 0) {
        return failed(step, errno);
    }
    return true;
}

bool UDPSocket::changeMembership(int option, const QHostAddress& group, int interfaceIndex) {
    const SocketStep step = option == IP_ADD_MEMBERSHIP ? SocketStep::Join : SocketStep::Leave;
    if (m_descriptor < 0) {
        return failed(step, EBADF);
    }
    if (!isIPv4(group) || interfaceIndex <= 0) {
        return failed(step, EINVAL);
    }
    ip_mreqn membership{};
    membership.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
    membership.imr_ifindex = interfaceIndex;
    if (::setsockopt(m_descriptor, IPPROTO_IP, option, &membership, sizeof membership) != 0) {
        return failed(step, errno);
    }
    return true;
}

bool UDPSocket::changeSourceFilter(int option, SocketStep step, const QHostAddress& group,
                                   const QHostAddress& source, int interfaceIndex) {
    if (m_descriptor < 0) {
        return failed(step, EBADF);
    }
    if (!isIPv4(group) || !isIPv4(source) || interfaceIndex <= 0) {
        return failed(step, EINVAL);
    }
    group_source_req request{};
    request.gsr_interface = static_cast<std::uint32_t>(interfaceIndex);
    request.gsr_group = socketAddressOf(group);
    request.gsr_source = socketAddressOf(source);
    if (::setsockopt(m_descriptor, IPPROTO_IP, option, &request, sizeof request) != 0) {
        return failed(step, errno);
    }
    return true;
}

int UDPSocket::receive(char* buffer, int size, int flags) {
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

// Takes what the kernel holds. When it holds nothing, the next datagrams are given
// kGatherTime to arrive together, so that a flowing stream comes in batches (a silent network
// only spends that much of its wait). Only then does the socket block, and a datagram that
// ends the wait is taken at once.
bool UDPSocket::refill(int flags) {
    const Deadline deadline(m_receiveTimeoutMs);
    if (m_batch->takeFrom(m_descriptor)) {
        return true;
    }
    if (!isNothingYet(errno)) {
        return failed(SocketStep::Receive, errno);
    }
    if (flags & MSG_DONTWAIT) {
        return failed(SocketStep::Receive, errno);
    }
    sleepWithin(kGatherTime, deadline);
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

}  // namespace network
}  // namespace ulo
