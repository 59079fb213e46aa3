/*
 * Socket and address types for receiving IPv4 multicast. Build a SocketAddress from a HostAddress
 * and a port, bind the socket to it, then join a group and receive.
 */
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

namespace ulo {
namespace network {

class HostAddress {
public:
    static const HostAddress anyHost;

private:
    HostAddress(int family, const char* text);
    // SocketAddress reads the family and text directly, as there are no accessors.
    friend class SocketAddress;
    int m_family;
    // Holds up to 45 characters and the terminator.
    char m_text[46];
};

class SocketAddress {
public:
    SocketAddress(const HostAddress& host, unsigned short port);

private:
    friend class UDPSocket;
    unsigned char m_storage[128];  // the socket address itself
};

class UDPSocket {
public:
    explicit UDPSocket(int addressFamily);
    virtual ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    bool setAddressReuse(bool enabled);
    bool setReceiveBufferSize(int bytes);
    // Zero means receive waits without a limit.
    bool setReceiveTimeout(int milliseconds);
    bool bind(const SocketAddress& address);
    // Both arguments are dotted IPv4 addresses, so localInterface takes an address and not an
    // interface name.
    bool joinMulticastGroup(const QString& group, const QString& localInterface);
    bool leaveMulticastGroup(const QString& group, const QString& localInterface);
    int receive(char* buffer, int size, int flags);

private:
    struct State;
    // Owned and deleted by the destructor, hence no copying.
    State* m_state;
};

struct KsInterfaceAndAddr {
    QString name;
    QHostAddress address;
    QHostAddress broadcast;
    QNetworkInterface networkInterface;
};

QList<KsInterfaceAndAddr> getAllIPv4Interfaces(bool excludeLoopback);

}  // namespace network
}  // namespace ulo
