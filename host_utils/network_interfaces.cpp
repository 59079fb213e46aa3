#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <QAbstractSocket>
#include <QNetworkAddressEntry>

#include "udp_socket.h"

namespace ulo {
namespace network {

namespace {

// Interfaces with IPv4 addresses that a digest looks at, at most.
constexpr int kDigestedAddresses = 256;

// FNV-1a, 64 bits.
constexpr std::uint64_t kDigestStart = 14695981039346656037ull;
constexpr std::uint64_t kDigestPrime = 1099511628211ull;

std::uint64_t digest(std::uint64_t state, const void* bytes, std::size_t size) {
    const auto* byte = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        state = (state ^ byte[i]) * kDigestPrime;
    }
    return state;
}

bool canReceiveMulticast(const QNetworkInterface& interface) {
    const QNetworkInterface::InterfaceFlags flags = interface.flags();
    return flags.testFlag(QNetworkInterface::IsUp) &&
           flags.testFlag(QNetworkInterface::CanMulticast);
}

}  // namespace

// excludeLoopback true leaves out loopback interfaces, which only carry the machine's own
// traffic; false keeps them whenever they can multicast, so a sender on the same machine
// is heard. Only the first IPv4 address of an interface is listed: a group can be joined
// once per interface, and a second join through another of its addresses would fail.
QList<KsInterfaceAndAddr> getAllIPv4Interfaces(bool excludeLoopback) {
    QList<KsInterfaceAndAddr> result;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!canReceiveMulticast(interface) ||
            (excludeLoopback && interface.flags().testFlag(QNetworkInterface::IsLoopBack))) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                result.append({interface.name(), entry.ip(), entry.netmask(), interface});
                break;
            }
        }
    }
    return result;
}

std::uint64_t ipv4InterfacesDigest() {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return 0;
    }
    ifreq requests[kDigestedAddresses];
    ifconf configuration{};
    configuration.ifc_len = sizeof requests;
    configuration.ifc_req = requests;
    std::uint64_t state = kDigestStart;
    if (::ioctl(descriptor, SIOCGIFCONF, &configuration) == 0) {
        const int count = configuration.ifc_len / static_cast<int>(sizeof(ifreq));
        for (int i = 0; i < count; ++i) {
            ifreq flags = requests[i];
            const bool known = ::ioctl(descriptor, SIOCGIFFLAGS, &flags) == 0;
            state = digest(state, requests[i].ifr_name, std::strlen(requests[i].ifr_name));
            state = digest(state, &requests[i].ifr_addr, sizeof requests[i].ifr_addr);
            state = digest(state, known ? &flags.ifr_flags : nullptr,
                           known ? sizeof flags.ifr_flags : 0);
        }
    }
    ::close(descriptor);
    return state;
}

}  // namespace network
}  // namespace ulo
