/*
 * Looks at the machine's interfaces in two independent ways. multicastInterfaces builds the full
 * list through Qt, while interfacesDigest folds what getifaddrs reports into one number. That
 * number is only useful compared with an earlier one: a difference means the list is worth
 * building again.
 */
#include "network_interfaces.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include <QNetworkAddressEntry>
#include <QNetworkInterface>

namespace multicast {

namespace {

// FNV-1a, 64 bits.
constexpr std::uint64_t kDigestStart = 14695981039346656037ull;
constexpr std::uint64_t kDigestPrime = 1099511628211ull;

// Takes the running state and returns the new one, so chained calls hash their inputs as one
// sequence, and the order of entries matters.
std::uint64_t digest(std::uint64_t state, const void* bytes, std::size_t size) {
    const auto* byte = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        state = (state ^ byte[i]) * kDigestPrime;
    }
    return state;
}

std::size_t addressBytes(const sockaddr* address) {
    return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool canReceiveMulticast(const QNetworkInterface& interface) {
    const QNetworkInterface::InterfaceFlags flags = interface.flags();
    return flags.testFlag(QNetworkInterface::IsUp) &&
           flags.testFlag(QNetworkInterface::CanMulticast);
}

QAbstractSocket::NetworkLayerProtocol protocolOf(int family) {
    return family == AF_INET6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol;
}

}  // namespace

std::vector<MulticastInterface> multicastInterfaces(int family) {
    std::vector<MulticastInterface> result;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        // An interface that is down or cannot multicast is still listed, with up false, so a
        // caller can tell it from a deleted one.
        MulticastInterface element{
            interface.index(), interface.name(), {}, canReceiveMulticast(interface)};
        bool hasFamily = false;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            element.addresses.append(entry.ip());
            hasFamily = hasFamily || entry.ip().protocol() == protocolOf(family);
        }
        // One address of the family is enough, and the element then keeps its addresses of the
        // other family too.
        if (hasFamily) {
            result.push_back(std::move(element));
        }
    }
    return result;
}

std::uint64_t interfacesDigest() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        // A failed reading gives 0, so a failure between two good readings shows up as a change.
        return 0;
    }
    std::uint64_t state = kDigestStart;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may report entries without an address, and link-layer entries too; an
        // interface with no IP address therefore leaves the digest unchanged.
        if (!entry->ifa_addr ||
            (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        state = digest(state, entry->ifa_name, std::strlen(entry->ifa_name));
        state = digest(state, &entry->ifa_flags, sizeof entry->ifa_flags);
        state = digest(state, entry->ifa_addr, addressBytes(entry->ifa_addr));
    }
    ::freeifaddrs(list);
    return state;
}

}  // namespace multicast
