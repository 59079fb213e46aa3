// plugin-host's watcher of the group's paths tells the interfaces that carry copies of each
// other, in step or behind, from those that carry other datagrams: a sender namespace behind
// two veth pairs, each path sent to on its own.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QUrl>

#include "camera_address.h"
#include "network/path_watcher.h"
#include "network_interfaces.h"
#include "network_namespace.h"
#include "network_setup.h"
#include "process_state.h"
#include "sender_namespace.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kGroup[] = "239.1.1.1";
constexpr std::uint16_t kPort = 5000;
// Three seconds of 500 datagrams a second on each path: longer than a copy may lag, so that
// the comparison decides.
constexpr int kDatagrams = 1500;
constexpr auto kPause = std::chrono::milliseconds(2);
constexpr int kDatagramBytes = 1316;

// The sender's side: a namespace whose a1 and b1 end the veth pairs a0 (10.81.0.1) and b0
// (10.82.0.1) of this namespace, two networks as a server has them.
class TwoNetworks {
public:
    TwoNetworks() {
        m_made = m_sender.made() && m_sender.addPath("a", "10.81.0.1/24", "10.81.0.5/24") &&
                 m_sender.addPath("b", "10.82.0.1/24", "10.82.0.5/24") &&
                 test_support::waitForListedInterfaces(3);
    }

    bool made() const { return m_made; }

    // Each datagram i of the camera to path a, and to path b the datagram that path b
    // carries at that time: the same camera's datagram i - lag (one sent before the test for
    // i < lag), or another camera's. Datagram i leaves at i pauses from the start, however
    // long the sending takes on a busy machine, so that a lag of some datagrams stays a lag
    // of as many pauses.
    bool send(bool samePaths, int lag) {
        bool sent = true;
        m_sender.peer().call([&sent, samePaths, lag] {
            const int a = socketThrough("a1");
            const int b = socketThrough("b1");
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            ::inet_pton(AF_INET, kGroup, &to.sin_addr);
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kDatagrams && sent && a >= 0 && b >= 0; ++i) {
                std::this_thread::sleep_until(start + i * kPause);
                const std::string first = datagram('A', i);
                const std::string second = samePaths ? datagram('A', i - lag) : datagram('B', i);
                const auto* address = reinterpret_cast<const sockaddr*>(&to);
                sent = ::sendto(a, first.data(), first.size(), 0, address, sizeof to) > 0 &&
                       ::sendto(b, second.data(), second.size(), 0, address, sizeof to) > 0;
            }
            sent = sent && a >= 0 && b >= 0;
            for (const int descriptor : {a, b}) {
                if (descriptor >= 0) {
                    ::close(descriptor);
                }
            }
        });
        return sent;
    }

private:
    static int socketThrough(const char* interface) {
        const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ip_mreqn through{};
        through.imr_ifindex = static_cast<int>(::if_nametoindex(interface));
        if (descriptor >= 0 &&
            ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &through, sizeof through) != 0) {
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    }

    // A camera's datagram i: its own bytes throughout.
    static std::string datagram(char camera, int i) {
        std::string bytes(kDatagramBytes, camera);
        const std::string number = std::to_string(i);
        bytes.replace(0, number.size(), number);
        return bytes;
    }

    test_support::SenderNamespace m_sender;
    bool m_made = false;
};

class PathWatching : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

TEST_F(PathWatching, NamesTheInterfacesThatCarryOtherDatagramsOnly) {
    struct Case {
        const char* name;
        bool samePaths;
        int lag;  // in datagrams
        std::vector<std::string> different;
        // The watcher starts before the networks come up, as a probe that runs while a
        // server's interfaces change: it must join them as the plug-in does.
        bool startsFirst = false;
    };
    // 1.5 s behind: the lagging path's first datagrams are copies of none the watcher saw.
    constexpr int kLaggingCopy = std::chrono::milliseconds(1500) / kPause;
    const multicast::CameraAddress address =
        *multicast::readCameraAddress(QUrl(QString("udp://%1:%2/cam").arg(kGroup).arg(kPort)))
             .address;
    for (const Case& test :
         {Case{"copies on both paths", true, 0, {}},
          Case{"a copy 1.5 s behind on path b", true, kLaggingCopy, {}},
          Case{"another camera on path b", false, 0, {"a0", "b0"}},
          Case{"another camera on networks that came up later", false, 0, {"a0", "b0"}, true}}) {
        std::optional<plugin_host::PathWatcher> watcher;
        if (test.startsFirst) {
            watcher.emplace(address);
            // Loopback alone brings the group on one path, with nothing to compare.
            EXPECT_EQ(test_support::membershipCount(kGroup), 0) << test.name;
        }
        TwoNetworks networks;
        ASSERT_TRUE(networks.made()) << test.name;
        if (!watcher) {
            watcher.emplace(address);
        }
        ASSERT_EQ(watcher->setupError(), "") << test.name;
        // On loopback, a0 and b0.
        constexpr int kMemberships = 3;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (test_support::membershipCount(kGroup) < kMemberships && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(test_support::membershipCount(kGroup), kMemberships) << test.name;
        ASSERT_TRUE(networks.send(test.samePaths, test.lag)) << test.name;
        deadline = Clock::now() + std::chrono::seconds(5);
        while (watcher->datagrams() < 2 * kDatagrams && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(watcher->datagrams(), 2 * kDatagrams) << test.name;
        std::vector<std::string> different;
        for (const int index : watcher->interfacesWithOtherContent()) {
            char name[IF_NAMESIZE] = {};
            different.push_back(::if_indextoname(static_cast<unsigned>(index), name) ? name : "");
        }
        std::sort(different.begin(), different.end());
        EXPECT_EQ(different, test.different) << test.name;
    }
}

// On loopback alone the group has one path: the watcher's socket need not join, of either
// family.
TEST_F(PathWatching, SocketJoinsOnOnePathOnlyWhereAnotherPathCouldReachIt) {
    using Joining = plugin_host::GroupSocket::Joining;
    struct Case {
        const char* url;
        Joining joining;
        bool joins;
    };
    for (const Case& test : {Case{"udp://239.1.1.1:5000/cam", Joining::AtOnce, true},
                             Case{"udp://239.1.1.1:5000/cam", Joining::FromSecondPath, false},
                             Case{"udp://[ff15::1]:5000/cam", Joining::AtOnce, true},
                             Case{"udp://[ff15::1]:5000/cam", Joining::FromSecondPath, false}}) {
        const plugin_host::GroupSocket socket(*multicast::readCameraAddress(QUrl(test.url)).address,
                                              test.joining);
        ASSERT_EQ(socket.setupError(), "") << test.url;
        EXPECT_EQ(socket.hasJoined(), test.joins) << test.url;
        EXPECT_EQ(socket.joinedInterfaces().size(), test.joins ? 1U : 0U) << test.url;
    }
}

}  // namespace
