#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_address.h"
#include "network/group_socket.h"
#include "network/path_comparison.h"

namespace plugin_host {

// A socket of the program's own on the camera's group and port (see GroupSocket) that
// compares the datagrams of the interfaces it arrives on for as long as it lives (see
// PathComparison): the plug-in merges only interfaces that carry copies of each other, and
// one that carries other datagrams on the group (another camera on another network reusing
// the group plan) is one it refuses, which the user should know. A probe keeps one from its
// first open to its end, since a comparison needs seconds of datagrams where an open may
// last a fraction of one. Like the plug-in's reads, it joins interfaces that come up later.
//
// Threads and lifetime: a thread of its own receives and compares until the watcher is
// destroyed, which stops and joins it within one kReadingPause; the answers may be read
// from any thread. Memory: the comparison's, and one datagram's buffer.
class PathWatcher {
public:
    // How often the interfaces are looked at for changes: an interface that the plug-in
    // joins mid-probe is compared from about when the plug-in hears it.
    static constexpr std::chrono::seconds kInterfaceScanPeriod{1};
    // How long the watcher lets datagrams gather once it has read all there were: it is in
    // no hurry, and fewer wake-ups cost the machine less beside the plug-in's reads. Its
    // receive buffer holds about 50 ms of a 40 Mbit/s stream even at the system's default
    // cap (net.core.rmem_max), some 200 ms where it can be forced past it.
    static constexpr std::chrono::milliseconds kReadingPause{20};

    // Joins the group as the address asks, and starts comparing.
    explicit PathWatcher(const multicast::CameraAddress& address);
    ~PathWatcher();
    PathWatcher(const PathWatcher&) = delete;
    PathWatcher& operator=(const PathWatcher&) = delete;

    // Empty while the socket receives the group; else the step that failed and why.
    const std::string& setupError() const { return m_socket.setupError(); }
    // The kernel's name of the socket, which /proc/net/udp lists it by; 0 without one.
    unsigned long socketInode() const { return m_socket.inode(); }
    // The group's datagrams compared so far.
    long long datagrams() const { return m_datagrams; }
    // The interfaces, by index, whose datagrams differ from another interface's and are
    // copies of none, as far as the datagrams so far tell.
    std::vector<int> interfacesWithOtherContent() const;

private:
    void compare();
    // The kernel's arrival time of the last datagram on the steady clock: its age on the
    // system clock, which the kernel stamps it by, taken from now on the steady one, so
    // that a step of the system clock moves no arrival but one in flight.
    PathComparison::Clock::time_point steadyArrival() const;
    void rejoinWhenDue(PathComparison::Clock::time_point now);

    GroupSocket m_socket;
    std::atomic<bool> m_stopping{false};
    std::atomic<long long> m_datagrams{0};
    mutable std::mutex m_comparisonMutex;
    PathComparison m_comparison;
    std::uint64_t m_interfacesDigest = 0;
    PathComparison::Clock::time_point m_nextInterfaceScan;
    std::thread m_thread;
};

}  // namespace plugin_host
