#include "network/path_watcher.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "network_interfaces.h"
#include "path_choice.h"

namespace plugin_host {

PathWatcher::PathWatcher(const multicast::CameraAddress& address)
    : m_socket(address),
      m_interfacesDigest(multicast::interfacesDigest()),
      m_nextInterfaceScan(PathComparison::Clock::now() + kInterfaceScanPeriod) {
    if (m_socket.setupError().empty()) {
        m_thread = std::thread(&PathWatcher::compare, this);
    }
}

PathWatcher::~PathWatcher() {
    m_stopping = true;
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
        rejoinWhenDue(PathComparison::Clock::now());
        const int received = m_socket.receive(buffer.data(), MSG_DONTWAIT);
        if (received < 0) {
            std::this_thread::sleep_for(kReadingPause);
        }
        if (received <= 0) {
            continue;
        }
        const multicast::DatagramOrigin& origin = m_socket.lastDatagram();
        const PathComparison::Clock::time_point arrival = steadyArrival();
        {
            std::lock_guard<std::mutex> lock(m_comparisonMutex);
            const std::uint64_t digest =
                m_comparison.needsDigest(origin.interfaceIndex)
                    ? multicast::PathChoice::digestOf(buffer.data(), received, origin.size)
                    : 0;
            m_comparison.take(origin.interfaceIndex, arrival, digest);
        }
        ++m_datagrams;
    }
}

PathComparison::Clock::time_point PathWatcher::steadyArrival() const {
    using Duration = PathComparison::Clock::duration;
    const std::chrono::system_clock::time_point stamped = m_socket.lastDatagram().arrival;
    // A datagram that the kernel did not stamp arrived as far as anyone knows just now.
    const Duration age =
        stamped == std::chrono::system_clock::time_point{}
            ? Duration::zero()
            : std::max(
                  std::chrono::duration_cast<Duration>(std::chrono::system_clock::now() - stamped),
                  Duration::zero());
    return PathComparison::Clock::now() - age;
}

void PathWatcher::rejoinWhenDue(PathComparison::Clock::time_point now) {
    if (now < m_nextInterfaceScan) {
        return;
    }
    m_nextInterfaceScan = now + kInterfaceScanPeriod;
    const std::uint64_t digest = multicast::interfacesDigest();
    if (digest != m_interfacesDigest) {
        m_interfacesDigest = digest;
        m_socket.rejoin();
    }
}

}  // namespace plugin_host
