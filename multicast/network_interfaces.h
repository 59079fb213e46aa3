#pragma once

#include <cstdint>
#include <vector>

#include <QHostAddress>
#include <QList>
#include <QString>

namespace multicast {

// One interface that a group can be joined on.
struct MulticastInterface {
    int index = 0;  // the kernel's, which memberships name the interface by
    QString name;
    QList<QHostAddress> addresses;  // every address it holds, of either family
    bool up = false;                // up and able to multicast: a group can be joined on it
};

// The interfaces that hold an address of the family (AF_INET or AF_INET6), up or not,
// loopback included, so that a sender on the same machine is heard. In the kernel's order.
std::vector<MulticastInterface> multicastInterfaces(int family);

// A digest of the interfaces and their addresses: names, flags and addresses of both
// families. It changes when an interface comes or goes, goes up or down or changes an
// address, so a stream may ask it often and list the interfaces only when it changed.
std::uint64_t interfacesDigest();

}  // namespace multicast
