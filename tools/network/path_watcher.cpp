/*
 * Runs a thread that feeds a group's datagrams, with the interface and time of each, to a path
 * comparison that other threads may query. The thread alternates between draining the socket and
 * pausing, and looks for changed interfaces at a fixed period. One mutex guards the comparison;
 * another, with its condition variable, lets the destructor cut a pause short.
 */
#include "network/path_watcher.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "network_interfaces.h"
#include "path_choice.h"

namespace plugin_host {

PathWatcher::PathWatcher(const multicast::CameraAddress& address)
    : m_socket(address, GroupSocket::Joining::FromSecondPath),
      m_interfacesDigest(multicast::interfacesDigest()),
      m_nextInterfaceScan(Clock::now() + kInterfaceScanPeriod) {
    if (m_socket.setupError().empty()) {
        m_thread = std::thread(&PathWatcher::compare, this);
    }
}

PathWatcher::~PathWatcher() {
    {
        // Set under the mutex, so that the change cannot fall between the thread's check of the
        // flag and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopAsked.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<int> PathWatcher::interfacesWithOtherContent() const {
    std::lock_guard<std::mutex> lock(m_comparisonMutex);
    return m_comparison.interfacesWithOtherContent();
}

void PathWatcher::compare() {
    std::vector<char> buffer(GroupSocket::kBufferBytes);
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        rejoinWhenDue(now);
        if (!m_socket.hasJoined()) {
            // With no membership nothing can arrive, so the thread sleeps until an interface scan
            // may change that.
            waitUntil(m_nextInterfaceScan);
            continue;
        }
        compareHeld(buffer);
        // Measured from the start of the round: a drain that took longer than the pause is
        // followed by no wait at all.
        waitUntil(now + kReadingPause);
    }
}

void PathWatcher::compareHeld(std::vector<char>& buffer) {
    while (!m_stopping) {
        // Taken from the system now, with the rest of its batch.
        int received = m_socket.receive(buffer.data(), MSG_DONTWAIT);
        // Only a negative result means that the socket is empty; 0 is a datagram that was filtered
        // out, and the drain goes on.
        if (received < 0) {
            return;
        }
        // One reading serves the whole batch, taken after the receive so that the batch's
        // datagrams arrived before it.
        const ClockReading now;
        long long taken = 0;
        // Locked after the first receive. The inner loop only hands out datagrams already taken
        // from the system, so a query waits for one batch at most.
        std::lock_guard<std::mutex> lock(m_comparisonMutex);
        for (;;) {
            if (received > 0) {
                take(buffer, received, now);
                ++taken;
            }
            if (!m_socket.holdsDatagram()) {
                break;
            }
            received = m_socket.receive(buffer.data(), MSG_DONTWAIT);
        }
        m_datagrams += taken;
        // A stream that the drain never catches up with must not keep new interfaces out.
        if (now.steady >= m_nextInterfaceScan) {
            return;
        }
    }
}

void PathWatcher::take(const std::vector<char>& buffer, int received, const ClockReading& now) {
    // Describes the latest receive, so this must run before the next one.
    const multicast::DatagramOrigin& origin = m_socket.lastDatagram();
    const std::uint64_t digest =
        m_comparison.needsDigest(origin.interfaceIndex)
            ? multicast::PathChoice::digestOf(buffer.data(), received, origin.size)
            : 0;
    m_comparison.take(origin.interfaceIndex, steadyArrival(now), digest);
}

PathWatcher::Clock::time_point PathWatcher::steadyArrival(const ClockReading& now) const {
    using Duration = Clock::duration;
    // The stamp is on the system clock while the comparison runs on the steady one, so only the
    // age is carried over: stamped 30 ms before now.system gives 30 ms before now.steady. A system
    // clock set back could make the age negative, hence the floor of zero.
    const std::chrono::system_clock::time_point stamped = m_socket.lastDatagram().arrival;
    // A datagram that the kernel did not stamp arrived as far as anyone knows just now.
    const Duration age = stamped == std::chrono::system_clock::time_point{}
                             ? Duration::zero()
                             : std::max(std::chrono::duration_cast<Duration>(now.system - stamped),
                                        Duration::zero());
    return now.steady - age;
}

void PathWatcher::rejoinWhenDue(Clock::time_point now) {
    if (now < m_nextInterfaceScan) {
        return;
    }
    // Moved on even when nothing changed; otherwise a thread without a membership would wait for a
    // time already past and spin.
    m_nextInterfaceScan = now + kInterfaceScanPeriod;
    const std::uint64_t digest = multicast::interfacesDigest();
    if (digest != m_interfacesDigest) {
        m_interfacesDigest = digest;
        m_socket.rejoin();
    }
}

void PathWatcher::waitUntil(Clock::time_point time) {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // The predicate sends a spurious wake-up back to sleep and returns at once if the stop was
    // asked before the wait began.
    m_stopAsked.wait_until(lock, time, [this] { return m_stopping.load(); });
}

}  // namespace plugin_host
