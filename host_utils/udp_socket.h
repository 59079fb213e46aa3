#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

namespace ulo {
namespace network {

// An IPv4 host address in host byte order.
class HostAddress {
public:
    static const HostAddress anyHost;

    HostAddress() = default;
    explicit HostAddress(std::uint32_t ipv4) : m_ipv4(ipv4) {}
    std::uint32_t toIPv4() const { return m_ipv4; }

private:
    std::uint32_t m_ipv4 = 0;
};

class SocketAddress {
public:
    SocketAddress(const HostAddress& host, unsigned short port) : m_host(host), m_port(port) {}
    const HostAddress& host() const { return m_host; }
    unsigned short port() const { return m_port; }

private:
    HostAddress m_host;
    unsigned short m_port;
};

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
    int interfaceIndex = 0;         // the interface it arrived on; 0 when unknown
    std::uint32_t destination = 0;  // the address it was sent to, host byte order
    std::uint32_t source = 0;       // its sender's address, host byte order
    bool continuation = false;      // the rest of a datagram that an earlier receive began
    // When the kernel received it, on the system clock: unlike the time it is read, this
    // does not depend on how far its reader lags behind.
    std::chrono::system_clock::time_point arrival;
};

// A receive-only UDP socket on the POSIX API. Every operation reports failure by its
// result; lastFailure() keeps which step failed last and why. The socket is close-on-exec
// and receives only the multicast groups it joined itself.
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
class UDPSocket {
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

    explicit UDPSocket(int addressFamily);
    virtual ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    bool setAddressReuse(bool enabled);
    // Asks for the buffer, forcing past the system cap when privileged; true as long as
    // the socket took a buffer at all (see receiveBufferSize for what was granted).
    bool setReceiveBufferSize(int bytes);
    // The receive buffer the system granted, in the kernel's own accounting; -1 on error.
    int receiveBufferSize() const;
    // 0 waits for ever.
    bool setReceiveTimeout(int milliseconds);
    bool bind(const SocketAddress& address);
    // Membership on the interface that owns the local address.
    bool joinMulticastGroup(const QString& group, const QString& localInterface);
    bool leaveMulticastGroup(const QString& group, const QString& localInterface);
    // Membership on an interface given by its index: unlike an address, an index names
    // one interface even when several share an address.
    bool joinMulticastGroup(const QHostAddress& group, int interfaceIndex);
    bool leaveMulticastGroup(const QHostAddress& group, int interfaceIndex);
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

    bool changeMembership(int option, const QString& group, const QString& localInterface);
    bool changeMembership(int option, const QHostAddress& group, int interfaceIndex);
    bool changeSourceFilter(int option, SocketStep step, const QHostAddress& group,
                            const QHostAddress& source, int interfaceIndex);
    bool setIntOption(SocketStep step, int level, int option, int value);
    bool failed(SocketStep step, int error);
    int failedReceive(int error);
    bool refill(int flags);

    int m_descriptor;
    int m_receiveTimeoutMs = 0;  // 0: a receive waits for ever
    SocketFailure m_lastFailure;
    DatagramOrigin m_lastDatagram;
    std::unique_ptr<Batch, BatchDeleter> m_batch;  // made at the first receive
};

struct KsInterfaceAndAddr {
    QString name;
    QHostAddress address;  // the interface's first IPv4 address
    QHostAddress netmask;  // its network mask
    QNetworkInterface networkInterface;
};

// One element per interface that is up, can multicast and has an IPv4 address, with
// its first IPv4 address. excludeLoopback false keeps a multicast-capable loopback.
QList<KsInterfaceAndAddr> getAllIPv4Interfaces(bool excludeLoopback);

// A digest of the interfaces that have IPv4 addresses: their names, addresses and flags.
// It changes when such an interface comes or goes, goes up or down or changes an address.
// Unlike the listing it allocates nothing, so a stream may ask it often.
std::uint64_t ipv4InterfacesDigest();

}  // namespace network
}  // namespace ulo
