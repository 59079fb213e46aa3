#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace test_support {

constexpr std::size_t kDatagramSize = 1316;

// Cuts a byte stream into datagrams of at most datagramSize bytes.
std::vector<std::vector<std::uint8_t>> datagramsOf(const std::vector<std::uint8_t>& bytes,
                                                   std::size_t datagramSize = kDatagramSize);

// Noise of the given size, as a stray sender would put on the wire. The engine's raw output
// is fixed by the standard, unlike a distribution's: the same seed gives the same bytes
// with every standard library.
std::vector<std::uint8_t> randomBytes(std::mt19937& generator, std::size_t size);

// An IPv4 endpoint: a dotted address (null: the wildcard address) and a port.
sockaddr_in ipv4Endpoint(const char* address, std::uint16_t port);

// A UDP socket bound to the endpoint without address reuse, so that it holds the port
// alone, or sends from a chosen local address (port 0); -1 on failure. The caller closes it.
int boundUdpSocket(const char* address, std::uint16_t port);

// Sends datagrams to a multicast group out of the loopback interface only, from the
// loopback's own address or from the given one of this machine (another sender, 127.0.0.2).
class MulticastSender {
public:
    MulticastSender(const std::string& group, std::uint16_t port,
                    const char* sourceAddress = nullptr);
    ~MulticastSender();
    MulticastSender(const MulticastSender&) = delete;
    MulticastSender& operator=(const MulticastSender&) = delete;

    bool send(const void* data, std::size_t size);
    bool send(const std::vector<std::uint8_t>& datagram) {
        return send(datagram.data(), datagram.size());
    }

private:
    int m_descriptor;
    std::vector<std::uint8_t> m_destination;
};

}  // namespace test_support
