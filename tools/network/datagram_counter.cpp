#include "network/datagram_counter.h"

#include <sys/socket.h>

#include <cstdint>
#include <vector>

namespace plugin_host {

namespace {

// More datagrams than the socket can hold: the kernel grants twice the receive buffer asked
// for, and charges each datagram more than 512 bytes of its own besides the payload.
constexpr int kMostHeldDatagrams = 2 * GroupSocket::kReceiveBufferBytes / 512;

}  // namespace

DatagramCounter::DatagramCounter(const multicast::CameraAddress& address) : m_socket(address) {
    if (m_socket.setupError().empty()) {
        m_thread = std::thread(&DatagramCounter::count, this);
    }
}

DatagramCounter::~DatagramCounter() {
    stop();
}

void DatagramCounter::stop() {
    if (m_stopping.exchange(true)) {
        return;
    }
    if (m_thread.joinable()) {
        m_thread.join();
        std::vector<char> buffer(GroupSocket::kBufferBytes);
        takeWhatIsHeld(buffer);
    }
}

void DatagramCounter::count() {
    std::vector<char> buffer(GroupSocket::kBufferBytes);
    while (!m_stopping) {
        take(buffer, m_socket.receive(buffer.data(), 0));
    }
}

void DatagramCounter::takeWhatIsHeld(std::vector<char>& buffer) {
    // Bounded: a sender that goes on sending cannot keep the caller here.
    for (int datagram = 0; datagram < kMostHeldDatagrams; ++datagram) {
        const int received = m_socket.receive(buffer.data(), MSG_DONTWAIT);
        if (received < 0) {
            return;
        }
        take(buffer, received);
    }
}

void DatagramCounter::take(const std::vector<char>& buffer, int received) {
    if (received > 0) {
        ++m_datagrams;
        m_bytes += received;
        m_tables.take(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                      static_cast<std::size_t>(received));
    }
}

}  // namespace plugin_host
