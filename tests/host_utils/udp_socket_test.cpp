/*
 * Drives a UDPSocket against real multicast traffic on loopback and, separately, with an address
 * family it refuses. The first test is one sequence on a single socket: options, bind, join, one
 * datagram received, a timed wait, then leave. Each step relies on the state left by the one
 * before, so the order matters.
 */
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "multicast_sender.h"
#include "network_namespace.h"
#include "udp_socket.h"

namespace {

using ulo::network::HostAddress;
using ulo::network::SocketAddress;
using ulo::network::UDPSocket;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kPort = 5000;
const char* const kGroup = "239.1.1.1";

class HostUdpSocket : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

// The host's socket as a server gives it: set up in the order of use, joined by the
// interfaces' address texts, one datagram per receive.
TEST_F(HostUdpSocket, ReceivesTheGroupJoinedByAddressText) {
    UDPSocket socket(AF_INET);
    ASSERT_TRUE(socket.setAddressReuse(true));
    ASSERT_TRUE(socket.setReceiveBufferSize(32768));
    ASSERT_TRUE(socket.setReceiveTimeout(300));
    ASSERT_TRUE(socket.bind(SocketAddress(HostAddress::anyHost, kPort)));
    const auto interfaces = ulo::network::getAllIPv4Interfaces(false);
    // The private namespace offers loopback alone; a second interface would make the choice of
    // entry 0 arbitrary.
    ASSERT_EQ(interfaces.size(), 1);
    EXPECT_EQ(interfaces[0].address.toString().toStdString(), "127.0.0.1");
    ASSERT_TRUE(socket.joinMulticastGroup(kGroup, interfaces[0].address.toString()));
    // A refused join must leave the first membership working, which the receive below then shows.
    EXPECT_FALSE(socket.joinMulticastGroup(kGroup, "not an address"));

    test_support::MulticastSender sender(kGroup, kPort);
    const std::vector<char> datagram(1316, 'x');
    ASSERT_TRUE(sender.send(datagram.data(), datagram.size()));
    // Larger than the datagram, so a result of 1316 is the datagram's length and not the buffer's.
    std::vector<char> buffer(2048);
    EXPECT_EQ(socket.receive(buffer.data(), int(buffer.size()), 0), 1316);

    const auto start = Clock::now();
    EXPECT_LE(socket.receive(buffer.data(), int(buffer.size()), 0), 0);
    // The timeout set above is 300 ms; 50 ms of slack allows for coarse timer rounding.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250)) << "waits for the timeout";

    EXPECT_TRUE(socket.leaveMulticastGroup(kGroup, "127.0.0.1"));
    ASSERT_TRUE(sender.send(datagram.data(), datagram.size()));
    // The send still succeeds, so only the dropped membership keeps the datagram from arriving.
    EXPECT_LE(socket.receive(buffer.data(), int(buffer.size()), 0), 0) << "left";
}

TEST(HostUdpSocketFamily, AnyOtherFamilyFailsEverything) {
    UDPSocket socket(AF_INET6);
    char buffer[16];
    EXPECT_FALSE(socket.setAddressReuse(true));
    EXPECT_FALSE(socket.setReceiveBufferSize(32768));
    EXPECT_FALSE(socket.setReceiveTimeout(5000));
    EXPECT_FALSE(socket.bind(SocketAddress(HostAddress::anyHost, kPort)));
    EXPECT_FALSE(socket.joinMulticastGroup(kGroup, "127.0.0.1"));
    EXPECT_LE(socket.receive(buffer, sizeof buffer, 0), 0);
}

}  // namespace
