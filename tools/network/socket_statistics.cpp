/*
 * Joins two views that the kernel gives of a UDP socket, with the inode as the key. The process's
 * own descriptors are first mapped by inode; then the rows of the UDP tables are read, and a row
 * is kept when its inode is in that map and its local port matches. The drop count comes from the
 * row, the buffer size and the bound address from the descriptor. Nothing is cached, so each call
 * describes the sockets anew.
 */
#include "network/socket_statistics.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace plugin_host {

namespace {

constexpr char kDescriptorDirectory[] = "/proc/self/fd";
// IPv4 sockets, then IPv6 ones; the columns are the same.
constexpr const char* kUdpTables[] = {"/proc/self/net/udp", "/proc/self/net/udp6"};
constexpr char kSocketLinkFormat[] = "socket:[%lu]";
constexpr std::size_t kLinkBytes = 64;

unsigned long inodeOfLink(const std::string& path) {
    char link[kLinkBytes] = {};
    // readlink writes no terminator; the zeroed array and the byte held back supply it. A link to
    // a file, pipe or directory does not match the format and gives 0.
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
    unsigned long inode = 0;
    if (length <= 0 || std::sscanf(link, kSocketLinkFormat, &inode) != 1) {
        return 0;
    }
    return inode;
}

// Every socket descriptor of this process, by inode.
std::map<unsigned long, int> socketDescriptors() {
    std::map<unsigned long, int> descriptors;
    DIR* directory = ::opendir(kDescriptorDirectory);
    if (!directory) {
        return descriptors;
    }
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        const long descriptor = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which have no leading digits to convert.
        if (*end != '\0' || end == entry->d_name) {
            continue;
        }
        const unsigned long inode =
            inodeOfLink(std::string(kDescriptorDirectory) + "/" + entry->d_name);
        if (inode != 0) {
            // Duplicated descriptors share one inode; the last one listed stays, and either
            // answers for the same socket.
            descriptors[inode] = static_cast<int>(descriptor);
        }
    }
    ::closedir(directory);
    return descriptors;
}

int receiveBufferOf(int descriptor) {
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
        return -1;
    }
    return granted;
}

std::string boundAddressOf(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (address.ss_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    } else if (address.ss_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    }
    // An address family other than the two leaves bytes null and so gives an empty text, as a
    // failed getsockname does.
    if (!bytes || !::inet_ntop(address.ss_family, bytes, text, sizeof text)) {
        return {};
    }
    return text;
}

}  // namespace

unsigned long socketInode(int descriptor) {
    return descriptor < 0 ? 0 : inodeOfLink("/proc/self/fd/" + std::to_string(descriptor));
}

std::vector<UdpSocketState> udpSocketsOnPort(std::uint16_t port) {
    const std::map<unsigned long, int> descriptors = socketDescriptors();
    std::vector<UdpSocketState> sockets;
    for (const char* path : kUdpTables) {
        // A table that cannot be opened yields no lines and adds no sockets.
        std::ifstream table(path);
        std::string line;
        std::getline(table, line);  // the column heads
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
        // inode ref pointer drops
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, pointer;
            unsigned long uid = 0, timeout = 0, inode = 0, references = 0;
            long long drops = 0;
            // The drops are the last column, so every field before it must be read, and a row that
            // is cut short is passed over.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode >> references >> pointer >> drops)) {
                continue;
            }
            const std::size_t colon = local.rfind(':');
            const auto found = descriptors.find(inode);
            // The port is the hexadecimal part after the last colon: 0100007F:1F90 gives 0x1F90,
            // port 8080. The tables also list other processes' sockets, which the inode lookup
            // leaves out.
            if (colon == std::string::npos || found == descriptors.end() ||
                std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) {
                continue;
            }
            sockets.push_back(
                {inode, receiveBufferOf(found->second), drops, boundAddressOf(found->second)});
        }
    }
    return sockets;
}

}  // namespace plugin_host
