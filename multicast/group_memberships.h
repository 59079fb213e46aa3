#pragma once

#include <vector>

#include "camera_address.h"
#include "ip_address.h"
#include "network_interfaces.h"

namespace multicast {

class ReceiveSocket;
struct DatagramOrigin;

// The address a socket binds to receive the group on: the group itself, so that datagrams
// sent to any other address on the port never reach it; the wildcard address of the family
// for an IPv6 group of interface-local or link-local scope, which the system binds only
// together with one interface (the receiver then checks each datagram's destination).
QHostAddress bindAddressFor(const QHostAddress& group);

// The join policy of a camera address, and the memberships it made on one socket.
//
// An interface is joined when it is up, can multicast with the group's family and, when the
// address names a localaddr, holds that address, and when the group has a zone, is the
// interface that the zone names. With sources, it gets one source-specific
// membership per source (joined when any of them is); otherwise one membership for every
// sender, with the blocked senders kept out of it, and it is left again when a block does
// not hold, since it would let a blocked sender in. Joins that fail are skipped: the
// kernel's limit of memberships per socket, or an interface that cannot join, must not
// keep the stream off the interfaces that can.
//
// Senders: the kernel's filter is the first line, the socket's reader the second: it keeps
// only the senders the address lets in (takesSender), for every list, since a membership
// for every sender is made before its blocks and datagrams queued in between would let a
// blocked sender in. Lists longer than the kernel keeps per membership
// (net.ipv4.igmp_max_msf, net.ipv6.mld_max_msf): the group is joined for every sender and
// the reader's check alone filters, so that every named sender is heard.
//
// Rescans: interfaces that are no longer listed (deleted) are left, so that their
// memberships neither count against the kernel's limit per socket nor stay behind; one that
// is only down keeps its membership, which carries the group again as soon as it is up.
//
// Threads and lifetime: used on the socket's thread; the socket outlives it. The
// memberships end when the socket closes; leaveAll ends them earlier.
class GroupMemberships {
public:
    GroupMemberships(ReceiveSocket& socket, const CameraAddress& address);

    // Whether the policy joins the group on this interface.
    bool allows(const MulticastInterface& interface) const;
    // Leaves the joined interfaces that the list no longer holds, then joins every allowed
    // interface of the list that is not joined yet; true when at least one of them was
    // joined now.
    bool joinAllowed(const std::vector<MulticastInterface>& interfaces);
    void leaveAll();
    // The interfaces joined, by index, in the order of their joins.
    const std::vector<int>& joined() const { return m_joined; }
    // Whether a datagram belongs to the stream: sent to the group (a socket bound to the
    // wildcard address for a link-local group sees unicast too), by a sender it takes, and
    // arrived on a joined interface (Linux gives an IPv6 socket the group from every
    // interface that any socket of the machine joined it on, whatever this one joined).
    bool takes(const DatagramOrigin& origin) const;
    // Whether a datagram of this sender belongs to the stream by the address's sources= or
    // block= list, whatever the kernel's filter holds yet.
    bool takesSender(const IpAddress& sender) const;

private:
    bool isJoined(int interfaceIndex) const;
    bool join(int interfaceIndex);
    bool joinSources(int interfaceIndex);
    bool joinBlocking(int interfaceIndex);
    void leave(int interfaceIndex);
    void leaveVanished(const std::vector<MulticastInterface>& interfaces);

    ReceiveSocket& m_socket;
    QHostAddress m_group;
    IpAddress m_groupAddress;  // the same, as datagrams give their destination
    QString m_zone;
    MulticastUrlOptions m_options;
    std::vector<int> m_joined;
    // Set once a list is longer than the kernel keeps: then every membership is for every
    // sender.
    bool m_filteringInSocket = false;
    // Sorted: the senders let in (sources) or kept out (block).
    std::vector<IpAddress> m_listedSenders;
};

}  // namespace multicast
