/*
 * Turns a camera address into group joins on one socket and checks the datagrams that socket
 * receives. joinAllowed first drops joined interfaces missing from the given list, then tries
 * those that pass allows; a failed join leaves no entry in m_joined, so the next call tries it
 * again. join and leave choose between source-specific and whole-group memberships by the sources
 * list and m_filteringInSocket, and must agree on that choice. takes relies on m_joined and the
 * sorted sender list, however much the kernel filters.
 */
#include "group_memberships.h"

#include <errno.h>

#include <algorithm>

#include "receive_socket.h"

namespace multicast {

namespace {

// RFC 4291's scopes that the system binds only together with an interface.
constexpr int kInterfaceLocalScope = 1;
constexpr int kLinkLocalScope = 2;

}  // namespace

QHostAddress bindAddressFor(const QHostAddress& group) {
    if (group.protocol() != QAbstractSocket::IPv6Protocol) {
        return group;
    }
    // The low four bits of an IPv6 group's second byte are its scope: ff02::1 gives 0x02 & 0x0f =
    // 2 and binds to the wildcard, ff15::1 gives 5 and binds to the group.
    const int scope = group.toIPv6Address()[1] & 0x0f;
    return scope == kInterfaceLocalScope || scope == kLinkLocalScope
               ? QHostAddress(QHostAddress::AnyIPv6)
               : group;
}

GroupMemberships::GroupMemberships(ReceiveSocket& socket, const CameraAddress& address)
    : m_socket(socket),
      m_group(address.group),
      m_groupAddress(ipAddressOf(address.group)),
      m_zone(address.zone),
      m_options(address.options) {
    // When both lists are filled, sources wins and blocked is ignored, as in takesSender and join.
    const QList<QHostAddress>& senders =
        m_options.sources.isEmpty() ? m_options.blocked : m_options.sources;
    for (const QHostAddress& sender : senders) {
        m_listedSenders.push_back(ipAddressOf(sender));
    }
    // The binary search in takesSender needs this order.
    std::sort(m_listedSenders.begin(), m_listedSenders.end());
}

bool GroupMemberships::takes(const DatagramOrigin& origin) const {
    return origin.destination == m_groupAddress && takesSender(origin.source) &&
           isJoined(origin.interfaceIndex);
}

bool GroupMemberships::takesSender(const IpAddress& sender) const {
    const bool listed = std::binary_search(m_listedSenders.begin(), m_listedSenders.end(), sender);
    // With no sources the list holds the blocked senders, so a hit refuses, and an empty list lets
    // everyone in.
    return m_options.sources.isEmpty() ? !listed : listed;
}

bool GroupMemberships::allows(const MulticastInterface& interface) const {
    const bool hasFamily = std::any_of(
        interface.addresses.begin(), interface.addresses.end(),
        [this](const QHostAddress& address) { return address.protocol() == m_group.protocol(); });
    // A zone may be a name or a decimal index: an interface eth0 with index 2 matches both "eth0"
    // and "2".
    const bool inZone =
        m_zone.isEmpty() || m_zone == interface.name || m_zone == QString::number(interface.index);
    // By the address alone: an interface's link-local addresses carry its zone.
    const IpAddress local = ipAddressOf(m_options.localAddress);
    const bool holdsLocal = m_options.localAddress.isNull() ||
                            std::any_of(interface.addresses.begin(), interface.addresses.end(),
                                        [&local](const QHostAddress& address) {
                                            return ipAddressOf(address) == local;
                                        });
    return interface.up && hasFamily && inZone && holdsLocal;
}

bool GroupMemberships::joinAllowed(const std::vector<MulticastInterface>& interfaces) {
    // Leaving comes first, so that the memberships it frees are available to the joins below.
    leaveVanished(interfaces);
    bool joinedAny = false;
    for (const MulticastInterface& interface : interfaces) {
        // The index is recorded right after its join, so an interface listed twice is joined once.
        if (allows(interface) && !isJoined(interface.index) && join(interface.index)) {
            m_joined.push_back(interface.index);
            joinedAny = true;
        }
    }
    return joinedAny;
}

void GroupMemberships::leaveAll() {
    for (const int index : m_joined) {
        leave(index);
    }
    // m_filteringInSocket stays set, so later joins are for the whole group from the start.
    m_joined.clear();
}

bool GroupMemberships::isJoined(int interfaceIndex) const {
    return std::find(m_joined.begin(), m_joined.end(), interfaceIndex) != m_joined.end();
}

void GroupMemberships::leaveVanished(const std::vector<MulticastInterface>& interfaces) {
    const auto vanished = [&interfaces](int index) {
        return std::none_of(
            interfaces.begin(), interfaces.end(),
            [index](const MulticastInterface& interface) { return interface.index == index; });
    };
    // leave does not touch m_joined, so the loop can walk it; the entries go afterwards.
    for (const int index : m_joined) {
        if (vanished(index)) {
            leave(index);
        }
    }
    m_joined.erase(std::remove_if(m_joined.begin(), m_joined.end(), vanished), m_joined.end());
}

bool GroupMemberships::join(int interfaceIndex) {
    if (m_filteringInSocket) {
        return m_socket.joinGroup(m_group, interfaceIndex);
    }
    return m_options.sources.isEmpty() ? joinBlocking(interfaceIndex) : joinSources(interfaceIndex);
}

// ENOBUFS after a source was joined: the list is longer than the kernel keeps for one
// membership (before any, it is the limit of memberships per socket). Only the first
// interface can find it: every interface has the same list, so no interface joined before
// holds a source-specific membership by then.
bool GroupMemberships::joinSources(int interfaceIndex) {
    bool joinedAny = false;
    for (const QHostAddress& source : m_options.sources) {
        // A source that fails for another reason is skipped, and the remaining ones are still
        // tried.
        if (m_socket.joinSourceSpecificGroup(m_group, source, interfaceIndex)) {
            joinedAny = true;
        } else if (joinedAny && m_socket.lastFailure().error == ENOBUFS) {
            // This must run before the flag is set, because leave would otherwise drop a
            // whole-group membership instead of the source-specific ones. With room for 10 sources
            // and a list of 12, the eleventh join fails and the ten made before it are dropped
            // here.
            leave(interfaceIndex);
            m_filteringInSocket = true;
            return m_socket.joinGroup(m_group, interfaceIndex);
        }
    }
    return joinedAny;
}

bool GroupMemberships::joinBlocking(int interfaceIndex) {
    if (!m_socket.joinGroup(m_group, interfaceIndex)) {
        return false;
    }
    for (const QHostAddress& blocked : m_options.blocked) {
        // A block modifies an existing membership, so it can only follow the join.
        if (m_socket.blockSource(m_group, blocked, interfaceIndex)) {
            continue;
        }
        if (m_socket.lastFailure().error == ENOBUFS) {
            // The blocks made so far stay; the socket's reader keeps out the rest.
            m_filteringInSocket = true;
            return true;
        }
        // Returning false keeps the interface out of m_joined, so the membership has to be undone
        // here.
        m_socket.leaveGroup(m_group, interfaceIndex);
        return false;
    }
    return true;
}

void GroupMemberships::leave(int interfaceIndex) {
    // Blocked memberships began with joinGroup whether or not the flag was set later, so one
    // leaveGroup ends them.
    if (m_options.sources.isEmpty() || m_filteringInSocket) {
        m_socket.leaveGroup(m_group, interfaceIndex);
        return;
    }
    for (const QHostAddress& source : m_options.sources) {
        m_socket.leaveSourceSpecificGroup(m_group, source, interfaceIndex);
    }
}

}  // namespace multicast
