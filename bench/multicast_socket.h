#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Room for a number of datagrams of the largest size UDP carries, each in its own slot,
// as one recvmmsg fills them.
class DatagramBatch {
public:
    explicit DatagramBatch(int capacity);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    int capacity() const { return static_cast<int>(m_messages.size()); }
    mmsghdr* messages() { return m_messages.data(); }
    unsigned size(int index) const { return m_messages[static_cast<std::size_t>(index)].msg_len; }

private:
    std::vector<char> m_storage;
    std::vector<iovec> m_vectors;
    std::vector<mmsghdr> m_messages;
};

// A UDP socket bound to the wildcard address and a port, joined to one IPv4 group on
// the loopback interface, receiving only that group. It sets the options the plug-in's
// own socket sets, on the bare system calls: the floor and the bare libavformat loop must
// not carry the host libraries or Qt, whose cost is part of what they are measured against.
class MulticastSocket {
public:
    MulticastSocket(const std::string& group, std::uint16_t port, int receiveBufferBytes,
                    int receiveTimeoutMilliseconds);
    ~MulticastSocket();
    MulticastSocket(const MulticastSocket&) = delete;
    MulticastSocket& operator=(const MulticastSocket&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    // The buffer the kernel granted, in its own accounting (twice the bytes asked for).
    int grantedReceiveBuffer() const;
    // One datagram: its size, or 0 or less on timeout, error, a signal or an empty
    // datagram.
    int receive(void* buffer, int size);
    // Waits for one datagram as receive does, then takes every further one the kernel
    // already holds, up to the batch's capacity, in the same call: the number taken, or 0
    // or less as for receive.
    int receiveBatch(DatagramBatch* batch);
    // Takes what the kernel already holds, up to the batch's capacity, without waiting:
    // the number taken, or 0 or less when there is none.
    int takeBatch(DatagramBatch* batch);
    // For a poller that waits on many sockets at once; the socket keeps it.
    int descriptor() const { return m_descriptor; }
    const std::string& error() const { return m_error; }

private:
    void fail(const char* what);

    int m_descriptor = -1;
    std::string m_error;
};

// "group:port" of a udp://group:port[/path][?query] address; false when it has none.
bool parseUdpAddress(const std::string& url, std::string* group, std::uint16_t* port);

// The group offset places after the first, IPv4 or IPv6 (in brackets, as the host part of a
// URL): how the bench numbers the groups of many cameras. Empty when first is no address.
std::string groupAt(const std::string& first, int offset);

}  // namespace bench
