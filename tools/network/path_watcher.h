#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
// Cost beside the plug-in: it joins only once the group could arrive on two interfaces
// (GroupSocket::Joining::FromSecondPath), since a group on one interface has nothing to
// compare; so on such a machine it receives nothing and wakes once a kInterfaceScanPeriod.
// Joined, it takes the datagrams a batch of the system's at a time, and reads the clocks
// and locks the comparison once a batch.
//
// Threads and lifetime: a thread of its own receives and compares until the watcher is
// destroyed, which stops and joins it at once, or within one batch when it is comparing;
// the answers may be read from any thread. Memory: the comparison's, and one datagram's
// buffer.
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
    using Clock = PathComparison::Clock;
    // Both clocks, read once after a batch was taken from the system: every datagram of the
    // batch was stamped before.
    struct ClockReading {
        Clock::time_point steady = Clock::now();
        std::chrono::system_clock::time_point system = std::chrono::system_clock::now();
    };

    void compare();
    // Compares what the socket holds until it holds no more, the watcher stops or the
    // interfaces are due to be looked at.
    void compareHeld(std::vector<char>& buffer);
    // Takes the datagram received last, of the size given, into the comparison.
    void take(const std::vector<char>& buffer, int received, const ClockReading& now);
    // The kernel's arrival time of the last datagram on the steady clock: its age on the
    // system clock, which the kernel stamps it by, taken from now on the steady one, so
    // that a step of the system clock moves no arrival but one in flight.
    Clock::time_point steadyArrival(const ClockReading& now) const;
    void rejoinWhenDue(Clock::time_point now);
    // Until the time given or the watcher's stop, whichever comes first.
    void waitUntil(Clock::time_point time);

    GroupSocket m_socket;
    std::atomic<bool> m_stopping{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopAsked;
    std::atomic<long long> m_datagrams{0};
    mutable std::mutex m_comparisonMutex;
    PathComparison m_comparison;
    std::uint64_t m_interfacesDigest = 0;
    Clock::time_point m_nextInterfaceScan;
    std::thread m_thread;
};

}  // namespace plugin_host
