#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "camera_address.h"
#include "group_memberships.h"
#include "probe/stream_tables.h"
#include "receive_socket.h"

namespace plugin_host {

// A socket of the program's own on the camera's group and port, beside the plug-in's,
// that counts what arrives while the plug-in opens the stream. The plug-in reports only
// that an open failed; this tells a group from which nothing came at all from one whose
// datagrams made no stream, and, when the system refuses the group, which step failed.
// It reads the address and joins exactly as the plug-in does (multicast::readCameraAddress,
// multicast::GroupMemberships), so it neither counts a stranger's datagrams that the
// plug-in keeps out nor asks the network for more than the plug-in does. A thread of its
// own receives and counts until the counter is destroyed, which stops and joins it within
// one receive timeout; the counts may be read from any thread.
class DatagramCounter {
public:
    // Joins the group as the address asks, and starts counting.
    explicit DatagramCounter(const multicast::CameraAddress& address);
    ~DatagramCounter();
    DatagramCounter(const DatagramCounter&) = delete;
    DatagramCounter& operator=(const DatagramCounter&) = delete;

    // Empty while the socket receives the group; else the step that failed and why.
    const std::string& setupError() const { return m_setupError; }
    long long datagrams() const { return m_datagrams; }
    long long bytes() const { return m_bytes; }
    // What the datagrams so far hold.
    const StreamTables& tables() const { return m_tables; }
    // The kernel's name of the socket, which /proc/net/udp lists it by; 0 without one.
    unsigned long socketInode() const { return m_socketInode; }
    // The interfaces it joined the group on, by index.
    std::vector<int> joinedInterfaces() const;

private:
    bool setUp(const multicast::CameraAddress& address);
    // Keeps the step that failed and its error, as the socket gives them.
    bool fail();
    void count();

    multicast::ReceiveSocket m_socket;
    const multicast::IpAddress m_group;
    const unsigned long m_socketInode;
    std::optional<multicast::GroupMemberships> m_memberships;
    std::string m_setupError;
    std::atomic<bool> m_stopping{false};
    std::atomic<long long> m_datagrams{0};
    std::atomic<long long> m_bytes{0};
    StreamTables m_tables;
    std::thread m_thread;
};

}  // namespace plugin_host
