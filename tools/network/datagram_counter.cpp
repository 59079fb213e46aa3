#include "network/datagram_counter.h"

#include <cstdint>
#include <vector>

namespace plugin_host {

DatagramCounter::DatagramCounter(const multicast::CameraAddress& address) : m_socket(address) {
    if (m_socket.setupError().empty()) {
        m_thread = std::thread(&DatagramCounter::count, this);
    }
}

DatagramCounter::~DatagramCounter() {
    m_stopping = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void DatagramCounter::count() {
    std::vector<char> buffer(GroupSocket::kBufferBytes);
    while (!m_stopping) {
        const int received = m_socket.receive(buffer.data(), 0);
        if (received > 0) {
            ++m_datagrams;
            m_bytes += received;
            m_tables.take(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                          static_cast<std::size_t>(received));
        }
    }
}

}  // namespace plugin_host
