#include "network/datagram_counter.h"

#include <sys/socket.h>

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <vector>

#include "multicast_url_keys.h"
#include "network/address_diagnosis.h"
#include "network/socket_statistics.h"

namespace plugin_host {

namespace {

// Short, so that the counter stops soon after the open it watched.
constexpr int kReceiveTimeoutMilliseconds = 100;
// Room for a burst while the counting thread is descheduled; it does nothing else.
constexpr int kReceiveBufferBytes = 1 << 20;

}  // namespace

DatagramCounter::Filter DatagramCounter::filterOf(const std::string& url) {
    const auto addresses = [](const std::string& value) {
        QList<QHostAddress> list;
        for (const QByteArray& element : QByteArray::fromStdString(value).split(',')) {
            list.append(QHostAddress(QString::fromUtf8(QByteArray::fromPercentEncoding(element))));
        }
        return list;
    };
    Filter filter;
    for (const QueryKey& key : queryKeysOf(url)) {
        if (key.key == ulocip::kSourcesKey) {
            filter.sources = addresses(key.value);
        } else if (key.key == ulocip::kBlockKey) {
            filter.blocked = addresses(key.value);
        } else if (key.key == ulocip::kLocalAddressKey) {
            filter.localAddress = addresses(key.value).value(0);
        }
    }
    return filter;
}

DatagramCounter::DatagramCounter(const std::string& group, std::uint16_t port, const Filter& filter)
    : m_socket(AF_INET), m_socketInode(plugin_host::socketInode(m_socket.descriptor())) {
    if (setUp(group, port, filter)) {
        m_thread = std::thread(&DatagramCounter::count, this);
    }
}

DatagramCounter::~DatagramCounter() {
    m_stopping = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool DatagramCounter::setUp(const std::string& group, std::uint16_t port, const Filter& filter) {
    const QHostAddress groupAddress(QString::fromStdString(group));
    if (groupAddress.protocol() != QAbstractSocket::IPv4Protocol) {
        m_setupError = "the group " + group + " is no IPv4 address, and only IPv4 is received";
        return false;
    }
    if (m_socket.descriptor() < 0) {
        return fail();
    }
    if (!m_socket.setAddressReuse(true)) {
        return fail();
    }
    m_socket.setReceiveBufferSize(kReceiveBufferBytes);
    if (!m_socket.setReceiveTimeout(kReceiveTimeoutMilliseconds)) {
        return fail();
    }
    // Bound to the group, it counts only datagrams sent to the group.
    if (!m_socket.bind(ulo::network::SocketAddress(
            ulo::network::HostAddress(groupAddress.toIPv4Address()), port))) {
        return fail();
    }
    QList<ulo::network::KsInterfaceAndAddr> interfaces = ulo::network::getAllIPv4Interfaces(false);
    if (!filter.localAddress.isNull()) {
        interfaces.erase(std::remove_if(interfaces.begin(), interfaces.end(),
                                        [&](const ulo::network::KsInterfaceAndAddr& element) {
                                            return element.address != filter.localAddress;
                                        }),
                         interfaces.end());
    }
    if (interfaces.isEmpty()) {
        m_setupError = "no interface is up with multicast and an IPv4 address" +
                       std::string(filter.localAddress.isNull() ? "" : " of localaddr");
        return false;
    }
    // By index, as the plug-in joins: an index names one interface even where several
    // share an address.
    bool joinedAny = false;
    for (const ulo::network::KsInterfaceAndAddr& element : interfaces) {
        joinedAny = join(groupAddress, element.networkInterface.index(), filter) || joinedAny;
    }
    return joinedAny || fail();
}

bool DatagramCounter::join(const QHostAddress& group, int interfaceIndex, const Filter& filter) {
    if (!filter.sources.isEmpty()) {
        bool joinedAny = false;
        for (const QHostAddress& source : filter.sources) {
            joinedAny =
                m_socket.joinSourceSpecificGroup(group, source, interfaceIndex) || joinedAny;
        }
        return joinedAny;
    }
    if (!m_socket.joinMulticastGroup(group, interfaceIndex)) {
        return false;
    }
    for (const QHostAddress& sender : filter.blocked) {
        m_socket.blockSource(group, sender, interfaceIndex);
    }
    return true;
}

bool DatagramCounter::fail() {
    const ulo::network::SocketFailure failure = m_socket.lastFailure();
    m_setupError = std::string(ulo::network::socketStepName(failure.step)) +
                   " failed: " + std::strerror(failure.error);
    return false;
}

void DatagramCounter::count() {
    // Room for the largest datagram, so that each is counted once, whole.
    std::vector<char> buffer(ulo::network::UDPSocket::kLargestDatagram);
    while (!m_stopping) {
        const int received = m_socket.receive(buffer.data(), static_cast<int>(buffer.size()), 0);
        if (received > 0) {
            ++m_datagrams;
            m_bytes += received;
            m_tables.take(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                          static_cast<std::size_t>(received));
        }
    }
}

}  // namespace plugin_host
