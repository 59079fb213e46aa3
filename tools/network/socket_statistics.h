#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plugin_host {

// What the kernel says of one UDP socket of this process.
struct UdpSocketState {
    unsigned long inode = 0;      // the socket's name in /proc
    int receiveBufferBytes = -1;  // granted, in the kernel's own accounting
    long long drops = 0;          // datagrams the kernel dropped for want of room in the buffer
    std::string boundAddress;     // the address it is bound to, as text; empty if unknown
};

// The inode of the socket behind a descriptor of this process; 0 when it is none.
unsigned long socketInode(int descriptor);

// The UDP sockets of this process bound to the port, from /proc/self/fd and
// /proc/self/net/udp and udp6: the plug-in's socket lives in its host's process.
std::vector<UdpSocketState> udpSocketsOnPort(std::uint16_t port);

}  // namespace plugin_host
