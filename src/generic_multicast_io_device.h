#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QIODevice>
#include <QUrl>

#include "camera_address.h"
#include "group_memberships.h"
#include "path_choice.h"
#include "receive_socket.h"

// The datagrams of one camera's multicast stream as a read-only, sequential byte stream:
// every byte of every datagram in order, nothing added or removed, whatever the size of
// the reads (a datagram larger than a read goes out over several). Only the stream's
// datagrams get through: those sent to the camera's group and port, from the senders its
// URL allows, one copy of each when the group reaches the machine on several interfaces,
// taken from whichever brings it first (see multicast::PathChoice). Empty datagrams are skipped.
//
// The stream ends when no datagram of the stream came for ulocip::kLiveStreamReceiveTimeout,
// on a receive error, or once the stop request answers true: a read waits in slices of
// kWaitSlice and asks it between them. From then on every read answers -1 at once, once
// the bytes that QIODevice buffered are read, and streamEnded() is true; the device stays open
// until its owner closes it (closing itself inside a read would pull the buffer from under
// QIODevice::read).
//
// Memberships: open joins the group as multicast::GroupMemberships says and succeeds when
// at least one join did (or the machine has no interface to join on); reads join
// interfaces that come up later, looking at most every kInterfaceScanPeriod (and listing
// them only when they changed). An open that fails keeps neither socket nor membership.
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
    // How often a read looks for interfaces that came up since the open, at most.
    static constexpr std::chrono::seconds kInterfaceScanPeriod{2};

    using StopRequest = std::function<bool()>;

    explicit GenericMulticastIoDevice(const QUrl& url);
    ~GenericMulticastIoDevice() override;

    bool isSequential() const override;
    bool open(OpenMode openMode) override;

    // Asked before every wait for a datagram; true ends the stream and fails the read.
    void setStopRequest(StopRequest stopRequest);
    bool stopRequested() const;
    // Closed, or the stream has ended and every byte of it was read.
    bool streamEnded() const;

    // The socket of the open, or null when it is not open.
    const multicast::ReceiveSocket* socket() const { return m_socket.get(); }
    // The interfaces that the device joined the group on, by index.
    std::vector<int> joinedInterfaces() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    using Clock = std::chrono::steady_clock;

    bool initSocket(const QUrl& url);
    void releaseSocket();
    bool receivesStream();
    bool isStreamDatagram(const char* data, int size);
    void scanInterfacesWhenDue(Clock::time_point now);

    QUrl m_url;
    multicast::CameraAddress m_address;
    std::unique_ptr<multicast::ReceiveSocket> m_socket;
    std::optional<multicast::GroupMemberships> m_memberships;  // of m_socket
    multicast::PathChoice m_pathChoice;
    StopRequest m_stopRequest;
    Clock::time_point m_lastStreamDatagram;  // or the open, before the first one
    // When the socket last took datagrams from the system, and the system clock's offset from
    // the steady clock then: the read time of every datagram of that batch.
    Clock::time_point m_batchRead;
    multicast::PathChoice::Duration m_batchClockOffset{0};
    bool m_takingCurrentDatagram = false;  // for the rest of a datagram cut by the buffer
    bool m_ended = false;
    Clock::time_point m_nextInterfaceScan;
    std::uint64_t m_interfacesDigest = 0;  // of the interfaces at the last scan
};
