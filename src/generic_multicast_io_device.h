#pragma once

#include <memory>

#include <QIODevice>
#include <QUrl>

#include "udp_socket.h"

// The datagrams of one multicast group as a read-only, sequential byte stream: one
// datagram per readData, nothing added or removed. A failed or timed-out receive closes
// the device, which is how a silent or broken stream comes to an end.
class GenericMulticastIoDevice : public QIODevice {
public:
    // Large enough to absorb a key frame sent as one burst at several Mbit/s.
    static constexpr int kReceiveBufferSize = 4194304;
    static constexpr int kReceiveTimeoutMilliseconds = 5000;

    explicit GenericMulticastIoDevice(const QUrl& url);
    ~GenericMulticastIoDevice() override;

    bool isSequential() const override;
    bool open(OpenMode openMode) override;

    // The socket of the last open, or null before the first one.
    const ulo::network::UDPSocket* socket() const { return m_socket.get(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    bool initSocket(const QUrl& url);
    void leaveGroups();

    QUrl m_url;
    std::unique_ptr<ulo::network::UDPSocket> m_socket;
};
