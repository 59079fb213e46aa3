/*
 * Sends datagrams to a multicast group over the loopback interface, and holds the helpers that cut
 * streams, make noise and bind sockets. A sender's constructor reports no error: whatever fails
 * there leaves the descriptor at -1, and each later send returns false. The destination address is
 * built once and reused for every datagram.
 */
#include "multicast_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "network_namespace.h"

namespace test_support {

std::vector<std::vector<std::uint8_t>> datagramsOf(const std::vector<std::uint8_t>& bytes,
                                                   std::size_t datagramSize) {
    std::vector<std::vector<std::uint8_t>> datagrams;
    // The last datagram takes the rest: 3000 bytes at 1316 become 1316, 1316 and 368. No bytes
    // give no datagrams. datagramSize must not be 0, or the offset would never advance.
    for (std::size_t offset = 0; offset < bytes.size(); offset += datagramSize) {
        const std::size_t size = std::min(datagramSize, bytes.size() - offset);
        datagrams.emplace_back(bytes.begin() + offset, bytes.begin() + offset + size);
    }
    return datagrams;
}

std::vector<std::uint8_t> randomBytes(std::mt19937& generator, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        // Uses one engine step per byte and keeps its low eight bits, so the size also decides
        // where the generator stands for the next call.
        byte = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

sockaddr_in ipv4Endpoint(const char* address, std::uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    if (address) {
        ::inet_pton(AF_INET, address, &endpoint.sin_addr);
    }
    return endpoint;
}

int boundUdpSocket(const char* address, std::uint16_t port) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = ipv4Endpoint(address, port);
    if (descriptor >= 0 &&
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

MulticastSender::MulticastSender(const std::string& group, std::uint16_t port,
                                 const char* sourceAddress)
    : m_descriptor(-1), m_destination(sizeof(sockaddr_in)) {
    // Refuse to send anywhere but a private namespace: these datagrams must never
    // reach a real network.
    if (!inPrivateNetworkNamespace()) {
        return;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    if (inet_pton(AF_INET, group.c_str(), &destination.sin_addr) != 1) {
        return;
    }
    std::memcpy(m_destination.data(), &destination, sizeof destination);
    // With a source address the socket is bound to it, and port 0 lets the kernel pick a free
    // port.
    m_descriptor = sourceAddress ? boundUdpSocket(sourceAddress, 0)
                                 : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_descriptor < 0) {
        return;
    }
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char loop = 1;
    const int bigBuffer = 4 << 20;
    // Both options are required: the first keeps the datagrams on the loopback interface, the
    // second delivers them to receivers on this machine. The 4 MiB send buffer set afterwards is
    // only a wish, so its result is not looked at.
    if (::setsockopt(m_descriptor, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) != 0 ||
        ::setsockopt(m_descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
        return;
    }
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_SNDBUF, &bigBuffer, sizeof bigBuffer);
}

MulticastSender::~MulticastSender() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool MulticastSender::send(const void* data, std::size_t size) {
    if (m_descriptor < 0) {
        return false;
    }
    const ssize_t sent =
        ::sendto(m_descriptor, data, size, 0,
                 reinterpret_cast<const sockaddr*>(m_destination.data()), sizeof(sockaddr_in));
    // A datagram goes out whole or not at all. An empty one counts as sent, since sendto then
    // returns 0, which equals its size.
    return sent == static_cast<ssize_t>(size);
}

}  // namespace test_support
