#include "generic_multicast_io_device.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <new>

#include "consistency_check.h"
#include "live_stream_timing.h"
#include "network_interfaces.h"

namespace {

constexpr char kSourceUnit[] = "src/generic_multicast_io_device";

int familyOf(const QHostAddress& group) {
    return group.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
}

// The system clock less the steady clock, read at the steady time given: what tells a
// step of the system clock.
multicast::PathChoice::Duration clockOffsetAt(std::chrono::steady_clock::time_point now) {
    return std::chrono::system_clock::now().time_since_epoch() - now.time_since_epoch();
}

}  // namespace

GenericMulticastIoDevice::GenericMulticastIoDevice(const QUrl& url)
    : QIODevice(nullptr), m_url(url) {}

GenericMulticastIoDevice::~GenericMulticastIoDevice() {
    releaseSocket();
}

bool GenericMulticastIoDevice::isSequential() const {
    return true;
}

bool GenericMulticastIoDevice::open(OpenMode openMode) {
    CONSISTENCY_CHECK(kSourceUnit, openMode == QIODevice::ReadOnly,
                      "Multicast IO device can be opened only in readonly mode.");
    if (!initSocket(m_url)) {
        releaseSocket();
        return false;
    }
    const Clock::time_point now = Clock::now();
    m_lastStreamDatagram = now;
    m_nextInterfaceScan = now + kInterfaceScanPeriod;
    m_interfacesDigest = multicast::interfacesDigest();
    m_ended = false;
    return QIODevice::open(openMode);
}

void GenericMulticastIoDevice::setStopRequest(StopRequest stopRequest) {
    m_stopRequest = std::move(stopRequest);
}

bool GenericMulticastIoDevice::stopRequested() const {
    return m_stopRequest && m_stopRequest();
}

bool GenericMulticastIoDevice::streamEnded() const {
    return !isOpen() || (m_ended && bytesAvailable() == 0);
}

std::vector<int> GenericMulticastIoDevice::joinedInterfaces() const {
    return m_memberships ? m_memberships->joined() : std::vector<int>();
}

qint64 GenericMulticastIoDevice::readData(char* data, qint64 maxSize) {
    if (maxSize <= 0) {
        return 0;
    }
    if (!m_ended && receivesStream()) {
        const int bufferSize =
            static_cast<int>(qMin<qint64>(maxSize, std::numeric_limits<int>::max()));
        for (;;) {
            // A datagram the socket holds is handed out at once: the stop request, the
            // silence and the clocks are read only around a receive that may wait, once per
            // batch rather than once per datagram.
            const bool held = m_socket->holdsDatagram();
            if (!held) {
                const Clock::time_point now = Clock::now();
                if (stopRequested() ||
                    now - m_lastStreamDatagram >= ulocip::kLiveStreamReceiveTimeout) {
                    break;
                }
                scanInterfacesWhenDue(now);
            }
            const int received = m_socket->receive(data, bufferSize, 0);
            if (!held) {
                m_batchRead = Clock::now();
                m_batchClockOffset = clockOffsetAt(m_batchRead);
            }
            // An empty datagram carries nothing of the stream: it neither ends the stream
            // nor keeps a silent one alive.
            if (received > 0 && isStreamDatagram(data, received)) {
                return received;
            }
            if (received < 0 && m_socket->lastFailure().error != ETIMEDOUT) {
                break;
            }
        }
    }
    m_ended = true;
    return -1;
}

qint64 GenericMulticastIoDevice::writeData(const char*, qint64) {
    CONSISTENCY_CHECK(kSourceUnit, false, "We should not write data to multicast IO device.");
    return 0;
}

bool GenericMulticastIoDevice::receivesStream() {
    return m_socket && m_memberships;
}

bool GenericMulticastIoDevice::initSocket(const QUrl& url) {
    releaseSocket();
    const multicast::CameraAddressReading reading = multicast::readCameraAddress(url);
    if (!reading.address) {
        return false;
    }
    m_address = *reading.address;
    m_socket = std::make_unique<multicast::ReceiveSocket>(familyOf(m_address.group));
    bool ok = m_socket->setAddressReuse(true);
    ok = m_socket->setReceiveBufferSize(kReceiveBufferSize) && ok;
    ok = m_socket->setReceiveTimeout(static_cast<int>(kWaitSlice.count())) && ok;
    // Bound to the group, as the ffmpeg command binds: datagrams sent to any other address
    // of the machine on this port, unicast or broadcast, never reach the stream.
    ok = ok && m_socket->bind(multicast::bindAddressFor(m_address.group), m_address.port);
    if (!ok) {
        return false;
    }
    m_memberships.emplace(*m_socket, m_address);
    // A machine without a multicast interface hears only what reaches the port without a
    // membership; with interfaces, one membership at least is needed.
    const std::vector<multicast::MulticastInterface> interfaces =
        multicast::multicastInterfaces(m_socket->family());
    const bool anyUp =
        std::any_of(interfaces.begin(), interfaces.end(),
                    [](const multicast::MulticastInterface& interface) { return interface.up; });
    return m_memberships->joinAllowed(interfaces) || !anyUp;
}

// Closing the socket ends its memberships with it.
void GenericMulticastIoDevice::releaseSocket() {
    m_memberships.reset();
    m_socket.reset();
}

// Whether the datagram just received belongs to the stream. The rest of a datagram goes
// the way its start went.
bool GenericMulticastIoDevice::isStreamDatagram(const char* data, int size) {
    const multicast::DatagramOrigin& origin = m_socket->lastDatagram();
    if (!origin.continuation) {
        const std::uint64_t digest = m_pathChoice.needsDigest(origin.interfaceIndex)
                                         ? multicast::PathChoice::digestOf(data, size, origin.size)
                                         : 0;
        m_takingCurrentDatagram =
            m_memberships->takes(origin) &&
            m_pathChoice.take(origin.interfaceIndex, origin.arrival, m_batchClockOffset, digest);
    }
    if (m_takingCurrentDatagram) {
        m_lastStreamDatagram = m_batchRead;
    }
    return m_takingCurrentDatagram;
}

void GenericMulticastIoDevice::scanInterfacesWhenDue(Clock::time_point now) {
    if (now < m_nextInterfaceScan) {
        return;
    }
    m_nextInterfaceScan = now + kInterfaceScanPeriod;
    const std::uint64_t digest = multicast::interfacesDigest();
    if (digest == m_interfacesDigest) {
        return;
    }
    // A listing that runs out of memory only postpones the joins to the next change.
    try {
        m_memberships->joinAllowed(multicast::multicastInterfaces(m_socket->family()));
        m_interfacesDigest = digest;
    } catch (const std::bad_alloc&) {
    }
}
