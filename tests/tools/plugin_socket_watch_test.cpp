#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "probe/plugin_socket_watch.h"

namespace plugin_host {
namespace {

// A UDP socket bound to a group's address, as the plug-in binds, with the receive buffer
// asked for. Binding sends nothing and joins nothing.
class BoundSocket {
public:
    BoundSocket(const char* group, std::uint16_t port, int receiveBufferBytes) {
        m_descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, group, &address.sin_addr);
        m_bound =
            m_descriptor >= 0 &&
            ::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                         sizeof receiveBufferBytes) == 0 &&
            ::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    bool bound() const { return m_bound; }
    std::uint16_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    int grantedBytes() const {
        int granted = 0;
        socklen_t length = sizeof granted;
        ::getsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &length);
        return granted;
    }

private:
    int m_descriptor = -1;
    bool m_bound = false;
};

// Cameras read at once share a port more often than not; each camera's figures must be
// those of the socket on its own group, not of the latest one opened on the port.
TEST(PluginSocketWatch, SeesOnlyTheSocketOnItsCamerasGroup) {
    const BoundSocket ours("239.255.7.1", 0, 64 * 1024);
    ASSERT_TRUE(ours.bound());
    PluginSocketWatch watch(QHostAddress("239.255.7.1"), ours.port());
    EXPECT_FALSE(watch.receiveBufferBytes().has_value()) << "nothing sampled yet";
    watch.sample();
    EXPECT_EQ(watch.receiveBufferBytes(), ours.grantedBytes());

    // Another camera's open, later, on the same port.
    const BoundSocket otherCamera("239.255.7.2", ours.port(), 160 * 1024);
    ASSERT_TRUE(otherCamera.bound());
    ASSERT_NE(ours.grantedBytes(), otherCamera.grantedBytes());
    watch.sample();
    EXPECT_EQ(watch.receiveBufferBytes(), ours.grantedBytes());
    EXPECT_EQ(watch.kernelDrops(), 0);
}

}  // namespace
}  // namespace plugin_host
