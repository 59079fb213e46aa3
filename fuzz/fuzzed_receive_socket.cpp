// The fuzzing build of the receive socket: the same interface as the real one, but
// receive hands out the fuzzer's datagrams instead of the network's, so the plug-in's
// own code runs unchanged from the socket up. Nothing here touches the network.
#include <sys/socket.h>

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "datagram_feed.h"
#include "receive_socket.h"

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

namespace multicast {

// The datagram being handed out, and how far.
class ReceiveSocket::Batch {
public:
    fuzzing::DatagramFeed::Datagram datagram{nullptr, 0};
    std::size_t offset = 0;
    bool pending = false;
    IpAddress group;  // the group last joined: every datagram is sent to it
};

void ReceiveSocket::BatchDeleter::operator()(Batch* batch) const {
    delete batch;
}

const char* socketStepName(SocketStep) {
    return "fuzzed";
}

// Like the real socket, only the IP families give a usable socket.
ReceiveSocket::ReceiveSocket(int addressFamily)
    : m_family(addressFamily),
      m_descriptor(addressFamily == AF_INET || addressFamily == AF_INET6 ? 0 : -1),
      m_batch(new Batch) {}

ReceiveSocket::~ReceiveSocket() = default;

bool ReceiveSocket::failed(SocketStep step, int error) {
    m_lastFailure = {step, error};
    return false;
}

int ReceiveSocket::failedReceive(int error) {
    failed(SocketStep::Receive, error);
    return -1;
}

bool ReceiveSocket::setAddressReuse(bool) {
    return m_descriptor >= 0;
}

bool ReceiveSocket::setReceiveBufferSize(int bytes) {
    return m_descriptor >= 0 && bytes > 0;
}

// What Linux reports for a granted 32768-byte buffer: twice that, for its bookkeeping.
int ReceiveSocket::receiveBufferSize() const {
    return m_descriptor >= 0 ? 2 * 32768 : -1;
}

bool ReceiveSocket::setReceiveTimeout(int milliseconds) {
    if (m_descriptor < 0 || milliseconds < 0) {
        return false;
    }
    m_receiveTimeoutMs = milliseconds;
    return true;
}

bool ReceiveSocket::bind(const QHostAddress& address, std::uint16_t) {
    return m_descriptor >= 0 && !address.isNull();
}

bool ReceiveSocket::joinGroup(const QHostAddress& group, int interfaceIndex) {
    if (m_descriptor < 0 || group.isNull() || interfaceIndex <= 0) {
        return false;
    }
    m_batch->group = ipAddressOf(group);
    return true;
}

bool ReceiveSocket::leaveGroup(const QHostAddress& group, int interfaceIndex) {
    return m_descriptor >= 0 && !group.isNull() && interfaceIndex > 0;
}

bool ReceiveSocket::joinSourceSpecificGroup(const QHostAddress& group, const QHostAddress& source,
                                            int interfaceIndex) {
    return joinGroup(group, interfaceIndex) && !source.isNull();
}

bool ReceiveSocket::leaveSourceSpecificGroup(const QHostAddress& group, const QHostAddress& source,
                                             int interfaceIndex) {
    return leaveGroup(group, interfaceIndex) && !source.isNull();
}

bool ReceiveSocket::blockSource(const QHostAddress& group, const QHostAddress& source,
                                int interfaceIndex) {
    return joinSourceSpecificGroup(group, source, interfaceIndex);
}

// Like the real socket: one datagram per call, a larger one over several calls, 0 for an
// empty datagram, every datagram sent to the group on one interface. A used-up feed ends
// the stream as a receive error does, at once, so that an input costs no real timeout.
int ReceiveSocket::receive(char* buffer, int size, int) {
    if (m_descriptor < 0 || !buffer || size <= 0) {
        return failedReceive(EINVAL);
    }
    Batch& current = *m_batch;
    if (!current.pending) {
        if (!fuzzing::DatagramFeed::instance().next(&current.datagram)) {
            return failedReceive(ECONNRESET);
        }
        current.offset = 0;
        current.pending = true;
    }
    const std::size_t part =
        std::min<std::size_t>(current.datagram.size - current.offset, std::size_t(size));
    if (part > 0) {
        std::memcpy(buffer, current.datagram.data + current.offset, part);
    }
    m_lastDatagram = {1,
                      current.group,
                      {},
                      static_cast<int>(current.datagram.size),
                      current.offset > 0,
                      std::chrono::system_clock::now()};
    current.offset += part;
    current.pending = current.offset < current.datagram.size;
    return static_cast<int>(part);
}

bool ReceiveSocket::holdsDatagram() const {
    return m_batch && m_batch->pending;
}

}  // namespace multicast
