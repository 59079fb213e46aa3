#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

namespace ulo {
namespace network {

// A host address; the wildcard address is the one a receiver binds.
class HostAddress {
public:
    static const HostAddress anyHost;

private:
    explicit HostAddress(unsigned int ipv4);
    friend class UDPSocket;
    unsigned int m_ipv4;  // host byte order
};

// An endpoint: a host address and a port.
class SocketAddress {
public:
    SocketAddress(const HostAddress& host, unsigned short port);

private:
    friend class UDPSocket;
    HostAddress m_host;
    unsigned short m_port;
};

// A UDP socket of the IPv4 family on the POSIX API. Every operation reports failure by
// its result. Used by one thread at a time; its memberships end when it is destroyed.
class UDPSocket {
public:
    // 2 (AF_INET); any other family gives a socket whose every operation fails.
    explicit UDPSocket(int addressFamily);
    virtual ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    bool setAddressReuse(bool enabled);
    bool setReceiveBufferSize(int bytes);
    // A receive that gets no datagram within this time returns 0 or less; 0 waits for ever.
    bool setReceiveTimeout(int milliseconds);
    bool bind(const SocketAddress& address);
    // Membership on the interface that owns the local address (both in dotted text).
    bool joinMulticastGroup(const QString& group, const QString& localInterface);
    bool leaveMulticastGroup(const QString& group, const QString& localInterface);
    // One datagram at the start of the buffer, at most size bytes of it: the number of
    // bytes; 0 or less on timeout, error, or a datagram of no bytes.
    int receive(char* buffer, int size, int flags);

private:
    bool changeMembership(int option, const QString& group, const QString& localInterface);

    int m_descriptor;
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
