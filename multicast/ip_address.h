#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include <QHostAddress>

namespace multicast {

// An IPv4 or IPv6 address as the socket API carries it, in network byte order: a plain
// value that costs no allocation, for what the socket tells of every datagram.
struct IpAddress {
    static constexpr int kIpv4Bytes = 4;
    static constexpr int kIpv6Bytes = 16;

    int family = 0;                                // AF_INET, AF_INET6, or 0 when unknown
    std::array<std::uint8_t, kIpv6Bytes> bytes{};  // IPv4: the first four

    bool operator==(const IpAddress& other) const {
        return family == other.family && bytes == other.bytes;
    }
    bool operator!=(const IpAddress& other) const { return !(*this == other); }
    bool operator<(const IpAddress& other) const {
        return family != other.family ? family < other.family : bytes < other.bytes;
    }
};

// The family is 0 for an address that is neither IPv4 nor IPv6.
IpAddress ipAddressOf(const QHostAddress& address);
// The socket family that receives a group of this address: AF_INET6 for an IPv6 address,
// AF_INET for any other.
int socketFamilyOf(const QHostAddress& address);
QHostAddress toHostAddress(const IpAddress& address);

}  // namespace multicast
