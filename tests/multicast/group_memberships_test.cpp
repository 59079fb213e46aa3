// The join policy against the kernel's limits, in a private network namespace.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QUrl>

#include "camera_address.h"
#include "generic_multicast_io_device.h"
#include "group_memberships.h"
#include "multicast_sender.h"
#include "network_interfaces.h"
#include "network_namespace.h"
#include "network_setup.h"
#include "process_state.h"
#include "receive_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 5000;
constexpr char kGroup[] = "232.1.1.1";
// A sender that no list names.
constexpr char kStranger[] = "127.0.0.100";

int kernelLimit(const char* path) {
    std::ifstream file(path);
    int value = 0;
    file >> value;
    return value;
}

// Loopback's addresses 127.0.0.2 and on, as many as asked, comma-separated.
std::string loopbackSenders(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += (i ? "," : "") + std::string("127.0.0.") + std::to_string(2 + i);
    }
    return list;
}

bool sendFrom(const std::string& source, const std::string& text) {
    const int descriptor = test_support::boundUdpSocket(source.c_str(), 0);
    const sockaddr_in to = test_support::ipv4Endpoint(kGroup, kPort);
    const bool sent = descriptor >= 0 && ::sendto(descriptor, text.data(), text.size(), 0,
                                                  reinterpret_cast<const sockaddr*>(&to),
                                                  sizeof to) == static_cast<ssize_t>(text.size());
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return sent;
}

// The next datagram as text, or empty once nothing came for a moment.
std::string nextDatagram(GenericMulticastIoDevice& device) {
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    device.setStopRequest([until] { return Clock::now() > until; });
    char buffer[256];
    const qint64 got = device.read(buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
}

class KernelLimits : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

// One sender more than the kernel keeps in a membership's list: every named sender is
// heard, the last one too, and a stranger still is not.
TEST_F(KernelLimits, ASourceListLongerThanTheKernelKeepsHearsEverySender) {
    const int limit = kernelLimit("/proc/sys/net/ipv4/igmp_max_msf");
    ASSERT_GT(limit, 0);
    const std::string address = std::string("udp://") + kGroup + ":" + std::to_string(kPort) +
                                "/cam?sources=" + loopbackSenders(limit + 1);
    GenericMulticastIoDevice device(QUrl(QString::fromStdString(address)));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    const std::string last = "127.0.0." + std::to_string(2 + limit);
    ASSERT_TRUE(sendFrom(kStranger, "stranger"));
    ASSERT_TRUE(sendFrom(last, "camera"));
    ASSERT_TRUE(sendFrom("127.0.0.2", "first"));
    EXPECT_EQ(nextDatagram(device), "camera");
    EXPECT_EQ(nextDatagram(device), "first");
    EXPECT_EQ(nextDatagram(device), "");
}

TEST_F(KernelLimits, ABlockListLongerThanTheKernelKeepsKeepsEveryBlockedSenderOut) {
    const int limit = kernelLimit("/proc/sys/net/ipv4/igmp_max_msf");
    ASSERT_GT(limit, 0);
    const std::string address = std::string("udp://") + kGroup + ":" + std::to_string(kPort) +
                                "/cam?block=" + loopbackSenders(limit + 1);
    GenericMulticastIoDevice device(QUrl(QString::fromStdString(address)));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    ASSERT_TRUE(sendFrom("127.0.0." + std::to_string(2 + limit), "blocked"));
    ASSERT_TRUE(sendFrom("127.0.0.2", "blocked too"));
    ASSERT_TRUE(sendFrom(kStranger, "camera"));
    EXPECT_EQ(nextDatagram(device), "camera");
    EXPECT_EQ(nextDatagram(device), "");
}

// Interfaces that come and go, more of them than memberships a socket may hold: each one
// gone is left at the next rescan, so that the one that comes last is still joined.
TEST_F(KernelLimits, VanishedInterfacesAreLeftAtTheRescan) {
    const int limit = kernelLimit("/proc/sys/net/ipv4/igmp_max_memberships");
    ASSERT_GT(limit, 0);
    const multicast::CameraAddress address =
        *multicast::readCameraAddress(QUrl("udp://239.1.1.1:5000/cam")).address;
    multicast::ReceiveSocket socket(AF_INET);
    ASSERT_TRUE(socket.bind(address.group, address.port));
    multicast::GroupMemberships memberships(socket, address);
    ASSERT_TRUE(memberships.joinAllowed(multicast::multicastInterfaces(AF_INET)));
    for (int round = 0; round < limit + 5; ++round) {
        test_support::VethPair pair("gmpr", "10.61.0.1/24", "");
        ASSERT_TRUE(pair.made());
        ASSERT_TRUE(test_support::waitForListedInterfaces(2));
        ASSERT_TRUE(memberships.joinAllowed(multicast::multicastInterfaces(AF_INET)))
            << "round " << round << ": " << std::strerror(socket.lastFailure().error);
        ASSERT_TRUE(pair.remove());
        memberships.joinAllowed(multicast::multicastInterfaces(AF_INET));
        ASSERT_EQ(memberships.joined().size(), 1u) << "round " << round;
    }
    EXPECT_EQ(test_support::membershipCount("239.1.1.1"), 1);
}

// The reader's own check, before the kernel's filter is set at all: a membership for every
// sender is made before its blocks, and datagrams queued in between must stay out too.
TEST(SenderCheck, EveryListIsCheckedInTheSocketWhateverTheKernelFilters) {
    struct Case {
        const char* query;
        const char* sender;
        bool taken;
    };
    const Case cases[] = {
        {"", kStranger, true},
        {"?sources=127.0.0.2,127.0.0.3", "127.0.0.3", true},
        {"?sources=127.0.0.2,127.0.0.3", kStranger, false},
        {"?block=127.0.0.2,127.0.0.3", "127.0.0.2", false},
        {"?block=127.0.0.2,127.0.0.3", kStranger, true},
    };
    for (const Case& c : cases) {
        const multicast::CameraAddress address =
            *multicast::readCameraAddress(
                 QUrl(QString("udp://%1:%2/cam%3").arg(kGroup).arg(kPort).arg(c.query)))
                 .address;
        multicast::ReceiveSocket socket(AF_INET);
        const multicast::GroupMemberships memberships(socket, address);
        EXPECT_EQ(memberships.takesSender(multicast::ipAddressOf(QHostAddress(c.sender))), c.taken)
            << c.query << " from " << c.sender;
    }
}

}  // namespace
