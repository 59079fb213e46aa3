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
    // How long a receive waits at most: what the reading thread takes to notice a stop.
    static constexpr int kReceiveTimeoutMilliseconds = 100;
    // Room for a burst while the reading thread is descheduled.
    static constexpr int kReceiveBufferBytes = 1 << 20;
    // Room for the largest datagram of either family, so that each is received whole.
    static constexpr int kBufferBytes = multicast::ReceiveSocket::kLargestIpv6Datagram;

    // Joins the group as the address asks.
    explicit GroupSocket(const multicast::CameraAddress& address);
    GroupSocket(const GroupSocket&) = delete;
    GroupSocket& operator=(const GroupSocket&) = delete;

    // Empty while the socket receives the group; else the step that failed and why.
    const std::string& setupError() const { return m_setupError; }
    // The kernel's name of the socket, which /proc/net/udp lists it by; 0 without one.
    unsigned long inode() const { return m_inode; }
    // The interfaces it joined the group on, by index.
    std::vector<int> joinedInterfaces() const;

    // The next datagram, whole, at the start of the buffer of kBufferBytes: its size when
    // it was sent to the group by a sender that the address lets in, else 0. -1 when none
    // came within the receive timeout (with MSG_DONTWAIT in flags: none was there).
    int receive(char* buffer, int flags);
    // Where the datagram of the last receive that gave one came from.
    const multicast::DatagramOrigin& lastDatagram() const { return m_socket.lastDatagram(); }
    // Joins the interfaces that came up since, and leaves those that vanished, as the
    // plug-in's reads do.
    void rejoin();

private:
    bool setUp(const multicast::CameraAddress& address);
    // Keeps the step that failed and its error, as the socket gives them.
    bool fail();

    multicast::ReceiveSocket m_socket;
    const multicast::IpAddress m_group;
    const unsigned long m_inode;
    std::optional<multicast::GroupMemberships> m_memberships;
    std::string m_setupError;
};

}  // namespace plugin_host
