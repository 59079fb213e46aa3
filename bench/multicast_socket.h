#pragma once

#include <cstdint>
#include <string>

namespace bench {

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
    const std::string& error() const { return m_error; }

private:
    void fail(const char* what);

    int m_descriptor = -1;
    std::string m_error;
};

// "group:port" of a udp://group:port[/path][?query] address; false when it has none.
bool parseUdpAddress(const std::string& url, std::string* group, std::uint16_t* port);

}  // namespace bench
