/*
 * Keeps the latest kernel record of each socket on the port that is bound to the expected address
 * and not ignored. Records are never removed, so the totals still include sockets that have
 * closed.
 */
#include "probe/plugin_socket_watch.h"

#include <vector>

#include "group_memberships.h"

namespace plugin_host {

PluginSocketWatch::PluginSocketWatch(const QHostAddress& group, std::uint16_t port)
    : m_boundAddress(multicast::bindAddressFor(group)), m_port(port) {}

void PluginSocketWatch::ignore(unsigned long inode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Affects later samples only: an inode already recorded stays in the totals.
    m_ignored.insert(inode);
}

void PluginSocketWatch::sample() {
    // Read before locking, so other callers do not wait for the /proc scan.
    const std::vector<UdpSocketState> sockets = udpSocketsOnPort(m_port);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const UdpSocketState& socket : sockets) {
        if (m_ignored.count(socket.inode) > 0 ||
            QHostAddress(QString::fromStdString(socket.boundAddress)) != m_boundAddress) {
            continue;
        }
        if (m_pluginSockets.count(socket.inode) == 0) {
            m_latestPluginSocket = socket.inode;
        }
        // Replaces the earlier record, since drops is a running count: 3, then 5 for one socket
        // counts as 5.
        m_pluginSockets[socket.inode] = socket;
    }
}

std::optional<int> PluginSocketWatch::receiveBufferBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto latest = m_pluginSockets.find(m_latestPluginSocket);
    if (latest == m_pluginSockets.end()) {
        return std::nullopt;
    }
    return latest->second.receiveBufferBytes;
}

long long PluginSocketWatch::kernelDrops() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    long long drops = 0;
    for (const auto& entry : m_pluginSockets) {
        drops += entry.second.drops;
    }
    return drops;
}

}  // namespace plugin_host
