/*
 * Wraps an IPv4 datagram socket and lists the interfaces that can carry multicast. A HostAddress
 * holds text, SocketAddress turns it into the binary form that bind passes to the system, and the
 * socket's calls all work on the descriptor held in State. Failures come back as false or a
 * negative count, never as exceptions from the system calls.
 */
#include "udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include <QNetworkAddressEntry>

namespace ulo {
namespace network {

struct UDPSocket::State {
    int descriptor;
};

const HostAddress HostAddress::anyHost(AF_INET, "0.0.0.0");

HostAddress::HostAddress(int family, const char* text) : m_family(family), m_text() {
    // Copies one byte less than the array, which was zeroed above, so the text stays terminated
    // even when cut.
    std::strncpy(m_text, text, sizeof m_text - 1);
}

SocketAddress::SocketAddress(const HostAddress& host, unsigned short port) : m_storage() {
    sockaddr_in address{};
    address.sin_family = static_cast<sa_family_t>(host.m_family);
    ::inet_pton(AF_INET, host.m_text, &address.sin_addr);
    // The system expects the port in network byte order.
    address.sin_port = htons(port);
    std::memcpy(m_storage, &address, sizeof address);
}

// Any family but AF_INET gives descriptor -1. Construction still succeeds, and the later calls
// then fail in the system with a bad descriptor.
UDPSocket::UDPSocket(int addressFamily)
    : m_state(new State{addressFamily == AF_INET ? ::socket(AF_INET, SOCK_DGRAM, 0) : -1}) {}

UDPSocket::~UDPSocket() {
    if (m_state->descriptor >= 0) {
        ::close(m_state->descriptor);
    }
    delete m_state;
}

bool UDPSocket::setAddressReuse(bool enabled) {
    // The option is read as an int, so the bool is widened before its address is taken.
    const int value = enabled;
    return ::setsockopt(m_state->descriptor, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == 0;
}

bool UDPSocket::setReceiveBufferSize(int bytes) {
    return ::setsockopt(m_state->descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool UDPSocket::setReceiveTimeout(int milliseconds) {
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    const timeval timeout{milliseconds / 1000, milliseconds % 1000 * 1000};
    return ::setsockopt(m_state->descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) ==
           0;
}

bool UDPSocket::bind(const SocketAddress& address) {
    return ::bind(m_state->descriptor, reinterpret_cast<const sockaddr*>(address.m_storage),
                  sizeof(sockaddr_in)) == 0;
}

namespace {

// Shared by join and leave, which differ only in the option. The && chain stops at the first
// address that does not parse, so the socket is touched only when both are valid.
bool membership(int descriptor, int option, const QString& group, const QString& local) {
    ip_mreq request{};
    return ::inet_pton(AF_INET, group.toLatin1().constData(), &request.imr_multiaddr) == 1 &&
           ::inet_pton(AF_INET, local.toLatin1().constData(), &request.imr_interface) == 1 &&
           ::setsockopt(descriptor, IPPROTO_IP, option, &request, sizeof request) == 0;
}

}  // namespace

bool UDPSocket::joinMulticastGroup(const QString& group, const QString& localInterface) {
    return membership(m_state->descriptor, IP_ADD_MEMBERSHIP, group, localInterface);
}

bool UDPSocket::leaveMulticastGroup(const QString& group, const QString& localInterface) {
    return membership(m_state->descriptor, IP_DROP_MEMBERSHIP, group, localInterface);
}

int UDPSocket::receive(char* buffer, int size, int flags) {
    // A negative size would turn into a huge unsigned length, so it is passed as 0. The result is
    // -1 on error, including a timeout.
    return static_cast<int>(::recv(m_state->descriptor, buffer, size > 0 ? size : 0, flags));
}

QList<KsInterfaceAndAddr> getAllIPv4Interfaces(bool excludeLoopback) {
    QList<KsInterfaceAndAddr> list;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // An interface must be both up and able to multicast; loopback is dropped only on request.
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::CanMulticast) ||
            (excludeLoopback && (flags & QNetworkInterface::IsLoopBack))) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                list.append({interface.name(), entry.ip(), entry.broadcast(), interface});
                // One entry per interface: the first IPv4 address wins, and an interface without
                // one is left out.
                break;
            }
        }
    }
    return list;
}

}  // namespace network
}  // namespace ulo
