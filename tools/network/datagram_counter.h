#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "camera_address.h"
#include "network/group_socket.h"
#include "probe/stream_tables.h"

namespace plugin_host {

// A socket of the program's own on the camera's group and port (see GroupSocket), that
// counts what arrives while the plug-in opens the stream. The plug-in reports only that an
// open failed; this tells a group from which nothing came at all from one whose datagrams
// made no stream, and, when the system refuses the group, which step failed. A thread of
// its own receives and counts until stop() or the destructor, which stop and join it within
// one receive timeout; the counts may be read from any thread, and are whole once stopped.
class DatagramCounter {
public:
    // Joins the group as the address asks, and starts counting.
    explicit DatagramCounter(const multicast::CameraAddress& address);
    ~DatagramCounter();
    DatagramCounter(const DatagramCounter&) = delete;
    DatagramCounter& operator=(const DatagramCounter&) = delete;

    // Stops counting, once it has taken what the socket already holds: the counts and the
    // tables then hold every datagram that arrived before the call. Later calls do nothing.
    void stop();

    // Empty while the socket receives the group; else the step that failed and why.
    const std::string& setupError() const { return m_socket.setupError(); }
    long long datagrams() const { return m_datagrams; }
    long long bytes() const { return m_bytes; }
    // What the datagrams so far hold; read it once stopped.
    const StreamTables& tables() const { return m_tables; }
    // The kernel's name of the socket, which /proc/net/udp lists it by; 0 without one.
    unsigned long socketInode() const { return m_socket.inode(); }
    // The interfaces it joined the group on, by index.
    std::vector<int> joinedInterfaces() const { return m_socket.joinedInterfaces(); }

private:
    void count();
    // Counts what the socket holds now, without waiting.
    void takeWhatIsHeld(std::vector<char>& buffer);
    void take(const std::vector<char>& buffer, int received);

    GroupSocket m_socket;
    std::atomic<bool> m_stopping{false};
    std::atomic<long long> m_datagrams{0};
    std::atomic<long long> m_bytes{0};
    StreamTables m_tables;
    std::thread m_thread;
};

}  // namespace plugin_host
