#pragma once

#include <cstdint>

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

// A receive-only UDP socket on the POSIX API. Every operation reports failure by its
// result only. The socket is close-on-exec and receives only the multicast groups it
// joined itself, although it is bound to the wildcard address.
class UDPSocket {
public:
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
    bool setReceiveTimeout(int milliseconds);
    bool bind(const SocketAddress& address);
    bool joinMulticastGroup(const QString& group, const QString& localInterface);
    bool leaveMulticastGroup(const QString& group, const QString& localInterface);
    // One datagram into the buffer: its size, or 0 or less on timeout, error or an
    // empty datagram.
    int receive(char* buffer, int size, int flags);

    int descriptor() const { return m_descriptor; }

private:
    bool changeMembership(int option, const QString& group, const QString& localInterface);
    bool setIntOption(int level, int option, int value);

    int m_descriptor;
    int m_receiveTimeoutMs = 0;  // 0: a receive waits for ever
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

}  // namespace network
}  // namespace ulo
