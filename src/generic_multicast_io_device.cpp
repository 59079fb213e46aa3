#include "generic_multicast_io_device.h"

#include <limits>
#include <new>

#include <QHostAddress>

#include "consistency_check.h"

namespace {

constexpr int kIpv4Family = 2;
constexpr char kSourceUnit[] = "src/generic_multicast_io_device";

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
    return QIODevice::open(openMode);
}

qint64 GenericMulticastIoDevice::readData(char* data, qint64 maxSize) {
    const int bufferSize = static_cast<int>(qMin<qint64>(maxSize, std::numeric_limits<int>::max()));
    const int received = m_socket ? m_socket->receive(data, bufferSize, 0) : -1;
    if (received > 0) {
        return received;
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
    m_socket = std::make_unique<ulo::network::UDPSocket>(kIpv4Family);
    bool ok = m_socket->setAddressReuse(true);
    ok = m_socket->setReceiveBufferSize(kReceiveBufferSize) && ok;
    ok = m_socket->setReceiveTimeout(kReceiveTimeoutMilliseconds) && ok;
    // QUrl reports a missing port as -1, which lands on port 65535.
    const auto port = static_cast<unsigned short>(url.port());
    ok =
        m_socket->bind(ulo::network::SocketAddress(ulo::network::HostAddress::anyHost, port)) && ok;
    if (!ok) {
        return false;
    }
    const QString group = url.host(QUrl::FullyDecoded);
    for (const ulo::network::KsInterfaceAndAddr& element :
         ulo::network::getAllIPv4Interfaces(false)) {
        ok = m_socket->joinMulticastGroup(group, element.address.toString()) && ok;
    }
    return ok;
}

void GenericMulticastIoDevice::leaveGroups() {
    // Called from the destructor, which must not throw. Without a listing the memberships
    // still end: closing the socket drops them all.
    try {
        const QString group = m_url.host(QUrl::FullyDecoded);
        for (const ulo::network::KsInterfaceAndAddr& element :
             ulo::network::getAllIPv4Interfaces(false)) {
            m_socket->leaveMulticastGroup(group, element.address.toString());
        }
    } catch (const std::bad_alloc&) {
    }
}
