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
// datagram per receive, in arrival order; when it has handed out everything and the kernel
// holds nothing, it lets datagrams gather for kGatherTime before it blocks, so that a
// stream costs one wake-up per few datagrams instead of one per datagram. A datagram larger
// than the caller's buffer is handed out over several receives, in order, nothing cut.
//
// Threads and lifetime: one thread at a time uses a socket; sockets share nothing, so each
// camera's socket may run on a thread of its own without a lock. Datagrams held by the
// socket are freed with it; memberships end when it is destroyed.
class ReceiveSocket {
public:
    // How long datagrams may gather once the socket and the kernel hold none: the delay it
    // adds to a datagram, far below a frame's period, against the wake-ups it saves. Measured
    // on a smooth 8 Mbit/s stream of 1316-byte datagrams: 3.5 CPU s per GB against 15 without
    // gathering, datagrams held 2.6 ms on median and 6 ms at worst; 8 ms saved a third more
    // but held them up to 14 ms.
    static constexpr std::chrono::milliseconds kGatherTime{5};
    // Datagrams taken from the kernel in one system call at most.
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
    // Where the datagram of the last receive that returned 0 or more came from.
    const DatagramOrigin& lastDatagram() const { return m_lastDatagram; }

    // The latest failure of any operation; it stays until another operation fails.
    SocketFailure lastFailure() const { return m_lastFailure; }
    int descriptor() const { return m_descriptor; }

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
};

}  // namespace multicast
