#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

constexpr std::size_t kDatagramSize = 1316;

// Cuts a byte stream into datagrams of at most datagramSize bytes.
std::vector<std::vector<std::uint8_t>> datagramsOf(const std::vector<std::uint8_t>& bytes,
                                                   std::size_t datagramSize = kDatagramSize);

// Sends datagrams to a multicast group out of the loopback interface only.
class MulticastSender {
public:
    MulticastSender(const std::string& group, std::uint16_t port);
    ~MulticastSender();
    MulticastSender(const MulticastSender&) = delete;
    MulticastSender& operator=(const MulticastSender&) = delete;

    bool send(const void* data, std::size_t size);
    bool send(const std::vector<std::uint8_t>& datagram) {
        return send(datagram.data(), datagram.size());
    }
    // Sends the bytes as datagrams of at most datagramSize bytes, pausing
    // pauseMicroseconds after each one.
    bool sendChunked(const std::vector<std::uint8_t>& bytes, std::size_t datagramSize,
                     unsigned pauseMicroseconds);

private:
    int m_descriptor;
    std::vector<std::uint8_t> m_destination;
};

}  // namespace test_support
