/*
 * Converts between QHostAddress and the raw bytes that sockets use; an IPv6 scope id is lost on
 * the way, since IpAddress has no field for it.
 */
#include "ip_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace multicast {

int socketFamilyOf(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
}

IpAddress ipAddressOf(const QHostAddress& address) {
    IpAddress result;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        result.family = AF_INET;
        const std::uint32_t networkOrder = htonl(address.toIPv4Address());
        std::memcpy(result.bytes.data(), &networkOrder, IpAddress::kIpv4Bytes);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        result.family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(result.bytes.data(), bytes.c, IpAddress::kIpv6Bytes);
    }
    return result;
}

QHostAddress toHostAddress(const IpAddress& address) {
    if (address.family == AF_INET) {
        std::uint32_t networkOrder = 0;
        std::memcpy(&networkOrder, address.bytes.data(), IpAddress::kIpv4Bytes);
        return QHostAddress(ntohl(networkOrder));
    }
    if (address.family == AF_INET6) {
        return QHostAddress(address.bytes.data());
    }
    return {};
}

}  // namespace multicast
