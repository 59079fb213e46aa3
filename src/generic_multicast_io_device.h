#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QHostAddress>
#include <QIODevice>
#include <QUrl>

#include "multicast_url_options.h"
#include "udp_socket.h"

// The datagrams of one camera's multicast stream as a read-only, sequential byte stream:
// one datagram per readData (or the next part of one larger than the caller's buffer),
// nothing added or removed. Only the stream's datagrams get through: those sent to the
// camera's group and port, from the senders its URL allows, one copy of each when the
// group reaches the machine on several interfaces. Empty datagrams are skipped.
//
// The stream ends, and the device closes itself, when no datagram of the stream came for
// ulocip::kLiveStreamReceiveTimeout, on a receive error, or once the stop request answers
// true: a read waits in slices of kWaitSlice and asks it between them.
//
// Memberships: open joins the group on every IPv4 multicast interface (or on the one
// holding the URL's localaddr), by interface index, and succeeds when at least one join
// did; reads join interfaces that come up later, looking at most every kInterfaceScanPeriod
// (and listing them only when they changed).
// The memberships end when the device is destroyed.
//
// Threads and lifetime: made, opened, read and destroyed on one thread at a time, inside
// calls on its stream reader. The stop request is called on that thread too.
class GenericMulticastIoDevice : public QIODevice {
public:
    // Large enough to absorb a key frame sent as one burst at several Mbit/s.
    static constexpr int kReceiveBufferSize = 4194304;
    // How long one wait for a datagram lasts before the stop request is asked again.
    static constexpr std::chrono::milliseconds kWaitSlice{100};
    // How long the interface that delivers the stream may fall silent before another
    // interface that still delivers it takes over.
    static constexpr std::chrono::milliseconds kSwitchOverTime{250};
    // How often a read looks for interfaces that came up since the open, at most.
    static constexpr std::chrono::seconds kInterfaceScanPeriod{2};

    using StopRequest = std::function<bool()>;

    explicit GenericMulticastIoDevice(const QUrl& url);
    ~GenericMulticastIoDevice() override;

    bool isSequential() const override;
    bool open(OpenMode openMode) override;

    // Asked before every wait for a datagram; true closes the device and fails the read.
    void setStopRequest(StopRequest stopRequest);
    bool stopRequested() const;

    // The socket of the last open, or null before the first one.
    const ulo::network::UDPSocket* socket() const { return m_socket.get(); }
    // The interfaces that the device joined the group on, by index.
    const std::vector<int>& joinedInterfaces() const { return m_joinedInterfaces; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    using Clock = std::chrono::steady_clock;

    bool initSocket(const QUrl& url);
    bool joinInterfacesNotYetJoined();
    bool isToBeJoined(const QNetworkInterface& interface) const;
    bool joinInterface(int interfaceIndex);
    void leaveGroups();
    bool isStreamDatagram(Clock::time_point now);
    bool isFromTheDeliveringInterface(const ulo::network::DatagramOrigin& origin);
    void scanInterfacesWhenDue(Clock::time_point now);

    QUrl m_url;
    std::unique_ptr<ulo::network::UDPSocket> m_socket;
    QHostAddress m_group;
    MulticastUrlOptions m_options;
    std::vector<int> m_joinedInterfaces;
    StopRequest m_stopRequest;
    Clock::time_point m_lastStreamDatagram;  // or the open, before the first one
    int m_deliveringInterface = 0;           // 0 until the first datagram
    std::chrono::system_clock::time_point m_deliveringInterfaceHeard;  // its last arrival
    bool m_takingCurrentDatagram = false;  // for the rest of a datagram cut by the buffer
    Clock::time_point m_nextInterfaceScan;
    std::uint64_t m_interfacesDigest = 0;  // of the interfaces at the last scan
};
