#pragma once

#include <vector>

#include "camera_address.h"
#include "network_interfaces.h"

namespace multicast {

class ReceiveSocket;

// The address a socket binds to receive the group on: the group itself, so that datagrams
// sent to any other address on the port never reach it; the wildcard address of the family
// for an IPv6 group of interface-local or link-local scope, which the system binds only
// together with one interface (the receiver then checks each datagram's destination).
QHostAddress bindAddressFor(const QHostAddress& group);

// The join policy of a camera address, and the memberships it made on one socket.
//
// An interface is joined when it can multicast with the group's family and, when the
// address names a localaddr, holds that address, and when the group has a zone, is the
// interface that the zone names. With sources, it gets one source-specific
// membership per source (joined when any of them is); otherwise one membership for every
// sender, with the blocked senders kept out of it, and it is left again when a block does
// not hold, since it would let a blocked sender in. Joins that fail are skipped: the
// kernel's limit of memberships per socket, or an interface that cannot join, must not
// keep the stream off the interfaces that can.
//
// Threads and lifetime: used on the socket's thread; the socket outlives it. The
// memberships end when the socket closes; leaveAll ends them earlier.
class GroupMemberships {
public:
    GroupMemberships(ReceiveSocket& socket, const CameraAddress& address);

    // Whether the policy joins the group on this interface.
    bool allows(const MulticastInterface& interface) const;
    // Joins every allowed interface of the list that is not joined yet; true when at least
    // one of them was joined now.
    bool joinAllowed(const std::vector<MulticastInterface>& interfaces);
    void leaveAll();
    // The interfaces joined, by index, in the order of their joins.
    const std::vector<int>& joined() const { return m_joined; }

private:
    bool isJoined(int interfaceIndex) const;
    bool join(int interfaceIndex);
    void leave(int interfaceIndex);

    ReceiveSocket& m_socket;
    QHostAddress m_group;
    QString m_zone;
    MulticastUrlOptions m_options;
    std::vector<int> m_joined;
};

}  // namespace multicast
