/*
 * Counts the datagrams and bytes that reach a multicast group, on a socket and thread of its own.
 * The constructor sets the socket up and starts the thread only if that worked; otherwise
 * m_setupError holds the reason. The destructor stops the thread.
 */
#include "datagram_counter.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <vector>

#include "socket_statistics.h"

namespace {

// Short, so that the counter stops soon after the open it watched.
constexpr int kReceiveTimeoutMilliseconds = 100;
// Room for a burst while the counting thread is descheduled; it does nothing else.
constexpr int kReceiveBufferBytes = 1 << 20;
// The largest UDP payload: every datagram is counted whole.
constexpr int kLargestDatagramBytes = 65535;

}  // namespace

// The inode is read through m_socket's descriptor, so m_socket must be declared before
// m_socketInode in the class.
DatagramCounter::DatagramCounter(const std::string& group, std::uint16_t port)
    : m_socket(AF_INET), m_socketInode(::socketInode(m_socket.descriptor())) {
    if (setUp(group, port)) {
        m_thread = std::thread(&DatagramCounter::count, this);
    }
}

DatagramCounter::~DatagramCounter() {
    // The flag must be set before the join, or count would never end. The receive timeout lets it
    // notice the flag within about 100 ms even when nothing arrives.
    m_stopping = true;
    // No thread was started if the setup failed, and joining then would throw.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool DatagramCounter::setUp(const std::string& group, std::uint16_t port) {
    const QHostAddress groupAddress(QString::fromStdString(group));
    if (groupAddress.protocol() != QAbstractSocket::IPv4Protocol) {
        m_setupError = "the group " + group + " is no IPv4 address, and only IPv4 is received";
        return false;
    }
    if (m_socket.descriptor() < 0) {
        return fail("making the socket");
    }
    // Must come before the bind, which would otherwise fail while another socket holds the port.
    if (!m_socket.setAddressReuse(true)) {
        return fail("sharing the port");
    }
    m_socket.setReceiveBufferSize(kReceiveBufferBytes);
    if (!m_socket.setReceiveTimeout(kReceiveTimeoutMilliseconds)) {
        return fail("setting the receive timeout");
    }
    // Bound to the group, it counts only datagrams sent to the group.
    if (!m_socket.bind(ulo::network::SocketAddress(
            ulo::network::HostAddress(groupAddress.toIPv4Address()), port))) {
        return fail("binding the port");
    }
    const QList<ulo::network::KsInterfaceAndAddr> interfaces =
        ulo::network::getAllIPv4Interfaces(false);
    if (interfaces.isEmpty()) {
        m_setupError = "no interface is up with multicast and an IPv4 address";
        return false;
    }
    bool joinedAny = false;
    for (const ulo::network::KsInterfaceAndAddr& element : interfaces) {
        // The join stands left of || so that it runs for each interface. The other way round, the
        // first success would skip the remaining ones.
        joinedAny = m_socket.joinMulticastGroup(QString::fromStdString(group),
                                                element.address.toString()) ||
                    joinedAny;
    }
    return joinedAny || fail("joining the group");
}

// Returns false so that a setup step can record its error and leave in one statement.
bool DatagramCounter::fail(const char* step) {
    m_setupError = std::string(step) + " failed";
    return false;
}

void DatagramCounter::count() {
    std::vector<char> buffer(kLargestDatagramBytes);
    while (!m_stopping) {
        const int received = m_socket.receive(buffer.data(), static_cast<int>(buffer.size()), 0);
        // A timeout or an error counts nothing and goes back to check m_stopping.
        if (received > 0) {
            ++m_datagrams;
            m_bytes += received;
        }
    }
}
