#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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
//
// Per interface it also tells whether the datagrams are copies of another interface's (the
// same datagrams, by the digest the plug-in's path choice uses): the plug-in merges only
// such paths, and an interface that carries other datagrams on the group (another camera on
// another network reusing the group plan) is one it refuses, which the user should know.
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
    // The interfaces, by index, whose datagrams are copies of no other interface's while
    // at least two interfaces carried the group; empty while one interface alone did.
    std::vector<int> interfacesWithOtherContent() const;

private:
    bool setUp(const multicast::CameraAddress& address);
    // Keeps the step that failed and its error, as the socket gives them.
    bool fail();
    void count();
    void comparePaths(const char* data, int size);

    multicast::ReceiveSocket m_socket;
    const multicast::IpAddress m_group;
    const unsigned long m_socketInode;
    std::optional<multicast::GroupMemberships> m_memberships;
    std::string m_setupError;
    std::atomic<bool> m_stopping{false};
    std::atomic<long long> m_datagrams{0};
    std::atomic<long long> m_bytes{0};
    StreamTables m_tables;
    // The paths' comparison, by interface index: datagrams received, and whether one of
    // them was a copy of another interface's.
    struct PathCount {
        long long datagrams = 0;
        bool copied = false;
    };
    mutable std::mutex m_pathsMutex;
    std::map<int, PathCount> m_paths;
    // The interface of the recent datagrams by digest, the oldest dropped first.
    std::unordered_map<std::uint64_t, int> m_recentInterfaces;
    std::deque<std::uint64_t> m_recentDigests;
    std::thread m_thread;
};

}  // namespace plugin_host
