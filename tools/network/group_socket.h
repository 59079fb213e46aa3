#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera_address.h"
#include "group_memberships.h"
#include "receive_socket.h"

namespace plugin_host {

// A socket of the program's own on a camera's group and port, beside the plug-in's. It
// reads the address and joins exactly as the plug-in does (multicast::readCameraAddress,
// multicast::GroupMemberships), so it neither receives a stranger's datagrams that the
// plug-in keeps out nor asks the network for more than the plug-in does.
//
// Threads and lifetime: made on one thread, then received on and rejoined by one thread at
// a time, and only while setupError() is empty; setupError() and inode() may be read from
// any thread once it is made, and joinedInterfaces() while no other thread rejoins. The
// memberships end with the socket.
class GroupSocket {
public:
    // When the socket joins the group.
    enum class Joining {
        AtOnce,
        // Once the address allows a second interface: a socket that compares the interfaces
        // has nothing to compare before, and a membership costs a copy of every datagram.
        // (An IPv6 membership also brings the group from interfaces that other sockets
        // joined, but receive() keeps only what the joined interfaces bring, as the plug-in
        // does.)
        FromSecondPath,
    };

    // How long a receive waits at most: what the reading thread takes to notice a stop.
    static constexpr int kReceiveTimeoutMilliseconds = 100;
    // Room for a burst while the reading thread is descheduled.
    static constexpr int kReceiveBufferBytes = 1 << 20;
    // Room for the largest datagram of either family, so that each is received whole.
    static constexpr int kBufferBytes = multicast::ReceiveSocket::kLargestIpv6Datagram;

    // Joins the group as the address asks, when joining says.
    explicit GroupSocket(const multicast::CameraAddress& address,
                         Joining joining = Joining::AtOnce);
    GroupSocket(const GroupSocket&) = delete;
    GroupSocket& operator=(const GroupSocket&) = delete;

    // Empty while the socket receives the group; else the step that failed and why.
    const std::string& setupError() const { return m_setupError; }
    // The kernel's name of the socket, which /proc/net/udp lists it by; 0 without one.
    unsigned long inode() const { return m_inode; }
    // The interfaces it joined the group on, by index.
    std::vector<int> joinedInterfaces() const;
    // Whether it joined the group on any interface: else it receives nothing.
    bool hasJoined() const { return m_memberships && !m_memberships->joined().empty(); }

    // The next datagram, whole, at the start of the buffer of kBufferBytes: its size when
    // it was sent to the group by a sender that the address lets in, else 0. -1 when none
    // came within the receive timeout (with MSG_DONTWAIT in flags: none was there).
    int receive(char* buffer, int flags);
    // Whether the next receive hands out a datagram that the socket took from the system
    // with earlier ones, without a call of its own.
    bool holdsDatagram() const { return m_socket.holdsDatagram(); }
    // Where the datagram of the last receive that gave one came from.
    const multicast::DatagramOrigin& lastDatagram() const { return m_socket.lastDatagram(); }
    // Joins the interfaces that came up since, and leaves those that vanished, as the
    // plug-in's reads do; with Joining::FromSecondPath, only once it may join.
    void rejoin();

private:
    bool setUp(const multicast::CameraAddress& address);
    // How many of the interfaces the address lets the socket join.
    long allowedAmong(const std::vector<multicast::MulticastInterface>& interfaces) const;
    // Whether the socket joins now, with so many interfaces allowed (see Joining).
    bool joinsWith(long allowedInterfaces) const;
    // Keeps the step that failed and its error, as the socket gives them.
    bool fail();

    multicast::ReceiveSocket m_socket;
    const unsigned long m_inode;
    const Joining m_joining;
    std::optional<multicast::GroupMemberships> m_memberships;
    std::string m_setupError;
};

}  // namespace plugin_host
