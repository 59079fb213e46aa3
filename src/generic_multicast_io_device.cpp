#include "generic_multicast_io_device.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <new>

#include <QNetworkAddressEntry>

#include "consistency_check.h"
#include "live_stream_timing.h"

namespace {

constexpr char kSourceUnit[] = "src/generic_multicast_io_device";

// Anything else would bind the socket to another address than a group's.
bool isIPv4Group(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.isMulticast();
}

bool holdsAddress(const QNetworkInterface& interface, const QHostAddress& address) {
    const QList<QNetworkAddressEntry> entries = interface.addressEntries();
    return std::any_of(
        entries.begin(), entries.end(),
        [&address](const QNetworkAddressEntry& entry) { return entry.ip() == address; });
}

}  // namespace

GenericMulticastIoDevice::GenericMulticastIoDevice(const QUrl& url)
    : QIODevice(nullptr), m_url(url) {}

GenericMulticastIoDevice::~GenericMulticastIoDevice() {
    if (m_socket) {
        leaveGroups();
    }
}

bool GenericMulticastIoDevice::isSequential() const {
    return true;
}

bool GenericMulticastIoDevice::open(OpenMode openMode) {
    CONSISTENCY_CHECK(kSourceUnit, openMode == QIODevice::ReadOnly,
                      "Multicast IO device can be opened only in readonly mode.");
    if (!initSocket(m_url)) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    m_lastStreamDatagram = now;
    m_nextInterfaceScan = now + kInterfaceScanPeriod;
    m_interfacesDigest = ulo::network::ipv4InterfacesDigest();
    return QIODevice::open(openMode);
}

void GenericMulticastIoDevice::setStopRequest(StopRequest stopRequest) {
    m_stopRequest = std::move(stopRequest);
}

bool GenericMulticastIoDevice::stopRequested() const {
    return m_stopRequest && m_stopRequest();
}

qint64 GenericMulticastIoDevice::readData(char* data, qint64 maxSize) {
    const int bufferSize = static_cast<int>(qMin<qint64>(maxSize, std::numeric_limits<int>::max()));
    while (m_socket && !stopRequested()) {
        const Clock::time_point now = Clock::now();
        if (now - m_lastStreamDatagram >= ulocip::kLiveStreamReceiveTimeout) {
            break;
        }
        scanInterfacesWhenDue(now);
        const int received = m_socket->receive(data, bufferSize, 0);
        // An empty datagram carries nothing of the stream: it neither ends the stream nor
        // keeps a silent one alive.
        if (received > 0 && isStreamDatagram(Clock::now())) {
            return received;
        }
        if (received < 0 && m_socket->lastFailure().error != ETIMEDOUT) {
            break;
        }
    }
    close();
    return -1;
}

qint64 GenericMulticastIoDevice::writeData(const char*, qint64) {
    CONSISTENCY_CHECK(kSourceUnit, false, "We should not write data to multicast IO device.");
    return 0;
}

bool GenericMulticastIoDevice::initSocket(const QUrl& url) {
    // A reopened device drops its earlier socket as it is: the new one takes its place.
    m_socket = std::make_unique<ulo::network::UDPSocket>(AF_INET);
    m_joinedInterfaces.clear();
    bool ok = m_socket->setAddressReuse(true);
    ok = m_socket->setReceiveBufferSize(kReceiveBufferSize) && ok;
    ok = m_socket->setReceiveTimeout(static_cast<int>(kWaitSlice.count())) && ok;
    // Bound to the group, as the ffmpeg command binds: datagrams sent to any other address
    // of the machine on this port, unicast or broadcast, never reach the stream.
    m_group = QHostAddress(url.host(QUrl::FullyDecoded));
    // QUrl reports a missing port as -1, which lands on port 65535.
    const auto port = static_cast<unsigned short>(url.port());
    ok = isIPv4Group(m_group) &&
         m_socket->bind(ulo::network::SocketAddress(
             ulo::network::HostAddress(m_group.toIPv4Address()), port)) &&
         ok;
    const std::optional<MulticastUrlOptions> options = parseMulticastUrlOptions(url);
    if (!ok || !options) {
        return false;
    }
    m_options = *options;
    // A machine without an IPv4 multicast interface hears only what reaches the port
    // without a membership; with interfaces, one membership at least is needed.
    return joinInterfacesNotYetJoined() || ulo::network::getAllIPv4Interfaces(false).isEmpty();
}

// Joins that fail are skipped: the kernel's limit of memberships per socket, or an
// interface that cannot join, must not keep the stream off the interfaces that can.
bool GenericMulticastIoDevice::joinInterfacesNotYetJoined() {
    bool joinedAny = false;
    for (const ulo::network::KsInterfaceAndAddr& element :
         ulo::network::getAllIPv4Interfaces(false)) {
        const int index = element.networkInterface.index();
        if (isToBeJoined(element.networkInterface) && joinInterface(index)) {
            m_joinedInterfaces.push_back(index);
            joinedAny = true;
        }
    }
    return joinedAny;
}

// Not joined yet, and the interface of the URL's localaddr when it has one.
bool GenericMulticastIoDevice::isToBeJoined(const QNetworkInterface& interface) const {
    const bool joined = std::find(m_joinedInterfaces.begin(), m_joinedInterfaces.end(),
                                  interface.index()) != m_joinedInterfaces.end();
    return !joined &&
           (m_options.localAddress.isNull() || holdsAddress(interface, m_options.localAddress));
}

// With sources, one source-specific membership per source; otherwise one membership for
// every sender, and the blocked senders kept out of it. An interface whose blocks do not
// all hold is left again: it would let a blocked sender in.
bool GenericMulticastIoDevice::joinInterface(int interfaceIndex) {
    if (!m_options.sources.isEmpty()) {
        bool joinedAny = false;
        for (const QHostAddress& source : m_options.sources) {
            joinedAny =
                m_socket->joinSourceSpecificGroup(m_group, source, interfaceIndex) || joinedAny;
        }
        return joinedAny;
    }
    if (!m_socket->joinMulticastGroup(m_group, interfaceIndex)) {
        return false;
    }
    for (const QHostAddress& blocked : m_options.blocked) {
        if (!m_socket->blockSource(m_group, blocked, interfaceIndex)) {
            m_socket->leaveMulticastGroup(m_group, interfaceIndex);
            return false;
        }
    }
    return true;
}

void GenericMulticastIoDevice::leaveGroups() {
    for (const int index : m_joinedInterfaces) {
        if (m_options.sources.isEmpty()) {
            m_socket->leaveMulticastGroup(m_group, index);
        }
        for (const QHostAddress& source : m_options.sources) {
            m_socket->leaveSourceSpecificGroup(m_group, source, index);
        }
    }
    m_joinedInterfaces.clear();
}

// Whether the datagram just received belongs to the stream. The rest of a datagram goes
// the way its start went.
bool GenericMulticastIoDevice::isStreamDatagram(Clock::time_point now) {
    const ulo::network::DatagramOrigin& origin = m_socket->lastDatagram();
    if (!origin.continuation) {
        m_takingCurrentDatagram =
            origin.destination == m_group.toIPv4Address() && isFromTheDeliveringInterface(origin);
    }
    if (m_takingCurrentDatagram) {
        m_lastStreamDatagram = now;
    }
    return m_takingCurrentDatagram;
}

// The group may reach the machine on several interfaces, each with a copy of every
// datagram: the stream takes one interface's, the first that delivered, and another's
// only once that one has been silent for kSwitchOverTime. Silence is measured between the
// datagrams' arrivals, not their reading, so that a reader that fell behind (or a host
// that paused its reading) neither switches over early, taking a copy again, nor late.
bool GenericMulticastIoDevice::isFromTheDeliveringInterface(
    const ulo::network::DatagramOrigin& origin) {
    if (origin.interfaceIndex != m_deliveringInterface) {
        if (m_deliveringInterface != 0 &&
            origin.arrival - m_deliveringInterfaceHeard < kSwitchOverTime) {
            return false;
        }
        m_deliveringInterface = origin.interfaceIndex;
    }
    m_deliveringInterfaceHeard = origin.arrival;
    return true;
}

void GenericMulticastIoDevice::scanInterfacesWhenDue(Clock::time_point now) {
    if (now < m_nextInterfaceScan) {
        return;
    }
    m_nextInterfaceScan = now + kInterfaceScanPeriod;
    const std::uint64_t digest = ulo::network::ipv4InterfacesDigest();
    if (digest == m_interfacesDigest) {
        return;
    }
    // A listing that runs out of memory only postpones the joins to the next change.
    try {
        joinInterfacesNotYetJoined();
        m_interfacesDigest = digest;
    } catch (const std::bad_alloc&) {
    }
}
