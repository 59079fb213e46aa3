#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <QHostAddress>

#include "network/socket_statistics.h"

namespace plugin_host {

// What the kernel says of the plug-in's sockets for one camera: the plug-in's socket lives
// in this process, bound to the camera's port and, as the plug-in binds, its group. Beside
// it on that address are the program's own counting sockets, told apart by their inodes,
// and on the port those of other cameras read at the same time, told apart by the address.
// One socket per open; each is remembered as the kernel last described it, since its
// figures go with it when it closes.
// Threads: every call may come from any thread.
class PluginSocketWatch {
public:
    PluginSocketWatch(const QHostAddress& group, std::uint16_t port);
    PluginSocketWatch(const PluginSocketWatch&) = delete;
    PluginSocketWatch& operator=(const PluginSocketWatch&) = delete;

    // A socket of the program's own on the port, not the plug-in's.
    void ignore(unsigned long inode);
    // Notes the port's sockets as the kernel describes them now.
    void sample();

    // The receive buffer granted to the plug-in's latest socket; none before one was seen.
    std::optional<int> receiveBufferBytes() const;
    // The datagrams dropped for want of room, summed over every socket seen.
    long long kernelDrops() const;

private:
    const QHostAddress m_boundAddress;
    const std::uint16_t m_port;
    mutable std::mutex m_mutex;
    std::set<unsigned long> m_ignored;
    std::map<unsigned long, UdpSocketState> m_pluginSockets;
    unsigned long m_latestPluginSocket = 0;
};

}  // namespace plugin_host
