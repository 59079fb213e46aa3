// The fuzzing build of the host's UDP socket: the same interface as the real one, but
// receive hands out the fuzzer's datagrams instead of the network's, so the plug-in's
// own code runs unchanged from the socket up. Nothing here touches the network.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "datagram_feed.h"
#include "udp_socket.h"

namespace fuzzing {

namespace {

std::size_t littleEndian16(const std::uint8_t* bytes) {
    return std::size_t(bytes[0]) | (std::size_t(bytes[1]) << 8);
}

}  // namespace

DatagramFeed& DatagramFeed::instance() {
    static DatagramFeed feed;
    return feed;
}

void DatagramFeed::load(const std::uint8_t* input, std::size_t size) {
    m_datagrams.clear();
    m_next = 0;
    if (size < 2) {
        return;
    }
    const std::size_t fixedSize = littleEndian16(input);
    const std::uint8_t* at = input + 2;
    const std::uint8_t* const end = input + size;
    while (at < end) {
        std::size_t length = fixedSize;
        if (fixedSize == 0) {
            if (end - at < 2) {
                break;
            }
            length = littleEndian16(at);
            at += 2;
        }
        length = std::min<std::size_t>(length, static_cast<std::size_t>(end - at));
        m_datagrams.push_back({at, length});
        at += length;
    }
}

bool DatagramFeed::next(Datagram* datagram) {
    if (m_next >= m_datagrams.size()) {
        return false;
    }
    *datagram = m_datagrams[m_next++];
    return true;
}

}  // namespace fuzzing

namespace ulo {
namespace network {

const HostAddress HostAddress::anyHost(0);

// Like the real socket, only the IPv4 family gives a usable socket.
UDPSocket::UDPSocket(int addressFamily) : m_descriptor(addressFamily == AF_INET ? 0 : -1) {}

UDPSocket::~UDPSocket() = default;

bool UDPSocket::setAddressReuse(bool) {
    return m_descriptor >= 0;
}

bool UDPSocket::setReceiveBufferSize(int bytes) {
    return m_descriptor >= 0 && bytes > 0;
}

// What Linux reports for a granted 32768-byte buffer: twice that, for its bookkeeping.
int UDPSocket::receiveBufferSize() const {
    return m_descriptor >= 0 ? 2 * 32768 : -1;
}

bool UDPSocket::setReceiveTimeout(int milliseconds) {
    if (m_descriptor < 0 || milliseconds < 0) {
        return false;
    }
    m_receiveTimeoutMs = milliseconds;
    return true;
}

bool UDPSocket::bind(const SocketAddress&) {
    return m_descriptor >= 0;
}

bool UDPSocket::joinMulticastGroup(const QString& group, const QString& localInterface) {
    return m_descriptor >= 0 && !group.isEmpty() && !localInterface.isEmpty();
}

bool UDPSocket::leaveMulticastGroup(const QString& group, const QString& localInterface) {
    return joinMulticastGroup(group, localInterface);
}

// Like recv on a datagram socket: one datagram per call, cut to the buffer (the rest of
// it is lost), and 0 for an empty datagram. A used-up feed is a silent network: the
// timeout has passed.
int UDPSocket::receive(char* buffer, int size, int) {
    if (m_descriptor < 0 || !buffer || size <= 0) {
        return -1;
    }
    fuzzing::DatagramFeed::Datagram datagram{};
    if (!fuzzing::DatagramFeed::instance().next(&datagram)) {
        return -1;
    }
    const std::size_t delivered = std::min<std::size_t>(datagram.size, std::size_t(size));
    if (delivered > 0) {
        std::memcpy(buffer, datagram.data, delivered);
    }
    return static_cast<int>(delivered);
}

}  // namespace network
}  // namespace ulo
