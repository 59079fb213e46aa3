#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QHostAddress>

#include "ip_address.h"

namespace multicast {

// The operation of a socket that failed last.
enum class SocketStep {
    None,
    Create,
    AddressReuse,
    ReceiveBufferSize,
    ReceiveTimeout,
    Bind,
    Join,
    Leave,
    BlockSource,
    Receive,
};

// The text of a step, for messages: "bind", "join", ...
const char* socketStepName(SocketStep step);

struct SocketFailure {
    SocketStep step = SocketStep::None;
    int error = 0;  // the errno of that step; ETIMEDOUT for a receive that waited in vain
};

// What the socket knows of the datagram that the last successful receive handed out.
struct DatagramOrigin {
    int interfaceIndex = 0;     // the interface it arrived on; 0 when unknown
    IpAddress destination;      // the address it was sent to
    IpAddress source;           // its sender's address
    int size = 0;               // the whole datagram's bytes
    bool continuation = false;  // the rest of a datagram that an earlier receive began
    // When the kernel received it, on the system clock: unlike the time it is read, this
    // does not depend on how far its reader lags behind.
    std::chrono::system_clock::time_point arrival;
};

// A receive-only UDP socket of one address family on the POSIX API. Every operation
// reports failure by its result; lastFailure() keeps which step failed last and why. The
// socket is close-on-exec and receives only the multicast groups it joined itself.
// Memberships and source filters name the interface by index: unlike an address, an index
// names one interface even when several share an address, and it is what IPv6 uses.
//
// Receiving: the socket takes what the kernel holds in one system call and hands it out one
// datagram per receive, in arrival order. Once it has handed out a batch that was not full,
// it lets the next datagrams gather before it looks again, so that a stream costs one
// wake-up per several datagrams instead of one per datagram; the gather lasts about as long
// as the stream takes to fill a batch, from kShortestGather at high rates to kLongestGather
// at the rates cameras send (see GatherTime), and it ends on a tick of the steady clock that
// every socket of that gather shares, so that the cameras of a process wake together rather
// than each on its own timer. After a full batch it looks again at once. A
// gather never outlasts the receive's timeout. A datagram larger than the caller's buffer
// is handed out over several receives, in order, nothing cut.
//
// Threads and lifetime: one thread at a time uses a socket; sockets share nothing, so each
// camera's socket may run on a thread of its own without a lock. Datagrams held by the
// socket are freed with it; memberships end when it is destroyed.
class ReceiveSocket {
public:
    // The gather at high rates, where a batch fills before it ends: the delay it adds to a
    // datagram against the wake-ups it saves. Measured on a smooth 8 Mbit/s stream of
    // 1316-byte datagrams: 3.5 CPU s per GB against 15 without gathering, datagrams held
    // 2.6 ms on median and 6 ms at worst.
    static constexpr std::chrono::milliseconds kShortestGather{5};
    // The gather at the rates cameras send (4 Mbit/s: some 6 datagrams a gather), bounded by
    // the delay it adds, about half of it on median: at 64 cameras x 4 Mbit/s a 10 ms gather
    // took 0.80 x the CPU of a 5 ms one at 5.2 ms median delay, a 20 ms gather 0.48 x at
    // 10.3 ms, over the 10 ms that a packet may be held on median.
    static constexpr std::chrono::milliseconds kLongestGather{15};
    // Datagrams taken from the kernel in one system call at most. 32 lost datagrams at 800
    // Mbit/s (76,000 a second) while an empty call came before each gather; since the next
    // call follows a full batch at once, neither 32 nor 64 loses any there, and 64 slots
    // would only hold twice the resident pages.
    static constexpr int kDatagramsPerBatch = 32;
    // The largest payload of an IPv4 UDP datagram: 65535 less the IP and UDP headers.
    static constexpr int kLargestDatagram = 65507;
    // The largest of an IPv6 one without jumbograms: its length field leaves out the IP
    // header.
    static constexpr int kLargestIpv6Datagram = 65527;

    // AF_INET or AF_INET6; any other family gives a socket whose every operation fails.
    explicit ReceiveSocket(int addressFamily);
    ~ReceiveSocket();
    ReceiveSocket(const ReceiveSocket&) = delete;
    ReceiveSocket& operator=(const ReceiveSocket&) = delete;

    int family() const { return m_family; }
    bool setAddressReuse(bool enabled);
    // Asks for the buffer, forcing past the system cap when privileged; true as long as
    // the socket took a buffer at all (see receiveBufferSize for what was granted).
    bool setReceiveBufferSize(int bytes);
    // The receive buffer the system granted, in the kernel's own accounting; -1 on error.
    int receiveBufferSize() const;
    // 0 waits for ever.
    bool setReceiveTimeout(int milliseconds);
    // Bound to a group, the socket gets only datagrams sent to that group on the port.
    bool bind(const QHostAddress& address, std::uint16_t port);
    // Membership for every sender on an interface.
    bool joinGroup(const QHostAddress& group, int interfaceIndex);
    bool leaveGroup(const QHostAddress& group, int interfaceIndex);
    // Source-specific membership: only the source's datagrams to the group are received.
    bool joinSourceSpecificGroup(const QHostAddress& group, const QHostAddress& source,
                                 int interfaceIndex);
    bool leaveSourceSpecificGroup(const QHostAddress& group, const QHostAddress& source,
                                  int interfaceIndex);
    // Keeps one sender's datagrams out of a membership joined on that interface.
    bool blockSource(const QHostAddress& group, const QHostAddress& source, int interfaceIndex);

    // The next datagram, or the next part of one, at the start of the buffer: its size in
    // bytes. Blocks until one is there or the timeout has passed (MSG_DONTWAIT in flags:
    // does not wait). 0 for an empty datagram; -1 on timeout or error (see lastFailure).
    int receive(char* buffer, int size, int flags);
    // Whether the socket holds a datagram, or the rest of one: the next receive then hands it
    // out without a system call and without waiting.
    bool holdsDatagram() const;
    // Where the datagram of the last receive that returned 0 or more came from.
    const DatagramOrigin& lastDatagram() const { return m_lastDatagram; }

    // The latest failure of any operation; it stays until another operation fails.
    SocketFailure lastFailure() const { return m_lastFailure; }
    int descriptor() const { return m_descriptor; }

    // How long the datagrams after a batch that was not full may gather: the time the stream
    // takes to fill a batch, at the rate of its datagrams' kernel arrival times over at least
    // kRateWindow, within kShortestGather and kLongestGather. Until the first window has
    // passed, kShortestGather. A gather too long for the rate only holds datagrams longer:
    // kLongestGather of 800 Mbit/s is 1.5 MB, within a camera's 4 MiB receive buffer.
    class GatherTime {
    public:
        using Duration = std::chrono::nanoseconds;
        // Long enough to span several frames of a camera that sends each frame as a burst
        // (40 ms apart at 25 frames a second), so that the rate is the stream's, not a burst's.
        static constexpr std::chrono::milliseconds kRateWindow{200};

        // A batch handed out whole: how many datagrams it held and when its last one arrived
        // (the epoch when unknown).
        void observe(int datagrams, std::chrono::system_clock::time_point lastArrival);
        Duration current() const { return m_gather; }
        // When a gather that starts at `now` ends: tickAfter(now, current()).
        std::chrono::steady_clock::time_point endAfter(
            std::chrono::steady_clock::time_point now) const {
            return tickAfter(now, m_gather);
        }
        // The end of a gather of `length` (a millisecond or more) that starts at `now`: the
        // next multiple of the length, in whole milliseconds, on the steady clock. So every
        // socket of one gather wakes on the same ticks, and a core serves the timers of all
        // the sockets that slept on it in one wake-up instead of one each.
        static std::chrono::steady_clock::time_point tickAfter(
            std::chrono::steady_clock::time_point now, Duration length);

    private:
        std::chrono::system_clock::time_point m_windowStart;  // the epoch: no window yet
        std::int64_t m_datagrams = 0;  // arrived after m_windowStart, up to the last batch
        Duration m_gather = kShortestGather;
    };

private:
    class Batch;  // the datagrams taken from the kernel and not yet handed out
    struct BatchDeleter {
        void operator()(Batch* batch) const;
    };

    bool isOwnFamily(const QHostAddress& address) const;
    int protocolLevel() const;
    bool changeMembership(int option, SocketStep step, const QHostAddress& group,
                          int interfaceIndex);
    bool changeSourceFilter(int option, SocketStep step, const QHostAddress& group,
                            const QHostAddress& source, int interfaceIndex);
    bool setIntOption(SocketStep step, int level, int option, int value);
    bool failed(SocketStep step, int error);
    int failedReceive(int error);
    bool refill(int flags);

    int m_family;
    int m_descriptor = -1;
    int m_receiveTimeoutMs = 0;  // 0: a receive waits for ever
    SocketFailure m_lastFailure;
    DatagramOrigin m_lastDatagram;
    std::unique_ptr<Batch, BatchDeleter> m_batch;  // made at the first receive
    GatherTime m_gatherTime;
};

}  // namespace multicast
