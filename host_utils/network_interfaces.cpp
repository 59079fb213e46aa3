#include <QAbstractSocket>
#include <QNetworkAddressEntry>

#include "udp_socket.h"

namespace ulo {
namespace network {

namespace {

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

}  // namespace network
}  // namespace ulo
