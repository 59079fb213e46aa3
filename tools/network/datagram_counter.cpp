#include "network/datagram_counter.h"

#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "ip_address.h"
#include "network/socket_statistics.h"
#include "network_interfaces.h"
#include "path_choice.h"

namespace plugin_host {

namespace {

// Short, so that the counter stops soon after the open it watched.
constexpr int kReceiveTimeoutMilliseconds = 100;
// Room for a burst while the counting thread is descheduled; it does nothing else.
constexpr int kReceiveBufferBytes = 1 << 20;
// Datagrams remembered to recognise another path's copies: two seconds of a 40 Mbit/s
// stream of 1316-byte datagrams, so that a path that lags behind still shows its copies.
constexpr std::size_t kRememberedDatagrams = 8192;
// Datagrams on each of two interfaces before they may be called different: fewer could
// all be from before the other path's copies arrived; many more, and the open of a camera
// of little bit rate (a third of a second, some twenty datagrams) ends first.
constexpr long long kDatagramsToCompare = 8;

}  // namespace

DatagramCounter::DatagramCounter(const multicast::CameraAddress& address)
    : m_socket(multicast::socketFamilyOf(address.group)),
      m_group(multicast::ipAddressOf(address.group)),
      m_socketInode(plugin_host::socketInode(m_socket.descriptor())) {
    if (setUp(address)) {
        m_thread = std::thread(&DatagramCounter::count, this);
    }
}

DatagramCounter::~DatagramCounter() {
    m_stopping = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<int> DatagramCounter::joinedInterfaces() const {
    return m_memberships ? m_memberships->joined() : std::vector<int>();
}

std::vector<int> DatagramCounter::interfacesWithOtherContent() const {
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    std::vector<int> different;
    int carrying = 0;
    for (const auto& [index, path] : m_paths) {
        if (path.datagrams < kDatagramsToCompare) {
            continue;
        }
        ++carrying;
        if (!path.copied) {
            different.push_back(index);
        }
    }
    return carrying > 1 ? different : std::vector<int>();
}

bool DatagramCounter::setUp(const multicast::CameraAddress& address) {
    if (m_socket.descriptor() < 0 || !m_socket.setAddressReuse(true)) {
        return fail();
    }
    m_socket.setReceiveBufferSize(kReceiveBufferBytes);
    // Bound to the group, it counts only datagrams sent to the group.
    if (!m_socket.setReceiveTimeout(kReceiveTimeoutMilliseconds) ||
        !m_socket.bind(multicast::bindAddressFor(address.group), address.port)) {
        return fail();
    }
    m_memberships.emplace(m_socket, address);
    bool allowsAny = false;
    const std::vector<multicast::MulticastInterface> interfaces =
        multicast::multicastInterfaces(m_socket.family());
    for (const multicast::MulticastInterface& interface : interfaces) {
        allowsAny = allowsAny || m_memberships->allows(interface);
    }
    if (!allowsAny) {
        m_setupError = std::string("no interface is up with multicast and an ") +
                       (m_socket.family() == AF_INET6 ? "IPv6" : "IPv4") + " address" +
                       (address.options.localAddress.isNull() ? "" : " of localaddr");
        return false;
    }
    return m_memberships->joinAllowed(interfaces) || fail();
}

bool DatagramCounter::fail() {
    const multicast::SocketFailure failure = m_socket.lastFailure();
    m_setupError = std::string(multicast::socketStepName(failure.step)) +
                   " failed: " + std::strerror(failure.error);
    return false;
}

void DatagramCounter::count() {
    // Room for the largest datagram, so that each is counted once, whole.
    std::vector<char> buffer(multicast::ReceiveSocket::kLargestIpv6Datagram);
    while (!m_stopping) {
        const int received = m_socket.receive(buffer.data(), static_cast<int>(buffer.size()), 0);
        // Bound to the wildcard address for a link-local group, it sees unicast too.
        if (received > 0 && m_socket.lastDatagram().destination == m_group &&
            m_memberships->takesSender(m_socket.lastDatagram().source)) {
            ++m_datagrams;
            m_bytes += received;
            m_tables.take(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                          static_cast<std::size_t>(received));
            comparePaths(buffer.data(), received);
        }
    }
}

void DatagramCounter::comparePaths(const char* data, int size) {
    const multicast::DatagramOrigin& origin = m_socket.lastDatagram();
    const std::uint64_t digest = multicast::PathChoice::digestOf(data, size, origin.size);
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    PathCount& path = m_paths[origin.interfaceIndex];
    ++path.datagrams;
    const auto seen = m_recentInterfaces.find(digest);
    if (seen != m_recentInterfaces.end()) {
        if (seen->second != origin.interfaceIndex) {
            path.copied = true;
            m_paths[seen->second].copied = true;
        }
        return;
    }
    m_recentInterfaces.emplace(digest, origin.interfaceIndex);
    m_recentDigests.push_back(digest);
    if (m_recentDigests.size() > kRememberedDatagrams) {
        m_recentInterfaces.erase(m_recentDigests.front());
        m_recentDigests.pop_front();
    }
}

}  // namespace plugin_host
