// IPv6 cameras on real sockets in a private network namespace: a veth pair with IPv6
// addresses (nodad, so that they work at once), a sender on one end.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QUrl>

#include "camera_address.h"
#include "generic_multicast_io_device.h"
#include "generic_multicast_stream_reader.h"
#include "multicast_sender.h"
#include "named_streams.h"
#include "network/group_socket.h"
#include "network_namespace.h"
#include "network_setup.h"
#include "packet_reading.h"
#include "test_streams.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 5000;
// The sender's end and its addresses: the camera, and a stranger on the same link.
constexpr char kSendingEnd[] = "gmp6a";
constexpr char kReceivingEnd[] = "gmp6b";
constexpr char kCamera[] = "fd00::1";
constexpr char kStranger[] = "fd00::3";
constexpr char kReceiver[] = "fd00::2";
// How long a read waits for a datagram that is not to come.
constexpr std::chrono::milliseconds kQuiet{400};

// A UDP socket of the IPv6 family sending from one address out of one interface; loop
// gives the sending machine's own members a copy too (a second path to them).
class Ipv6Sender {
public:
    Ipv6Sender(const char* source, const char* interface, bool loop)
        : m_descriptor(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, source, &local.sin6_addr);
        const unsigned index = ::if_nametoindex(interface);
        const int loopback = loop ? 1 : 0;
        m_ready =
            m_descriptor >= 0 &&
            ::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::setsockopt(m_descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) ==
                0 &&
            ::setsockopt(m_descriptor, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loopback,
                         sizeof loopback) == 0;
    }
    ~Ipv6Sender() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    Ipv6Sender(const Ipv6Sender&) = delete;
    Ipv6Sender& operator=(const Ipv6Sender&) = delete;

    bool ready() const { return m_ready; }
    bool send(const char* destination, const Bytes& bytes) const {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(kPort);
        to.sin6_scope_id = ::if_nametoindex(kSendingEnd);
        ::inet_pton(AF_INET6, destination, &to.sin6_addr);
        return ::sendto(m_descriptor, bytes.data(), bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(bytes.size());
    }

private:
    int m_descriptor;
    bool m_ready = false;
};

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return bytes;
}

QUrl urlOf(const std::string& text) {
    return QUrl(QString::fromStdString(text), QUrl::TolerantMode);
}

std::string cameraUrl(const std::string& group, const std::string& query = "") {
    return "udp://[" + group + "]:" + std::to_string(kPort) + "/cam" +
           (query.empty() ? "" : "?" + query);
}

// A device open on the address, whose reads end once the network has been quiet for
// kQuiet since the read began.
class QuietDevice {
public:
    explicit QuietDevice(const std::string& url) : m_device(urlOf(url)) {
        m_device.setStopRequest([this] { return Clock::now() - m_lastRead > kQuiet; });
        m_opened = m_device.open(QIODevice::ReadOnly);
        m_lastRead = Clock::now();
    }
    bool opened() const { return m_opened; }
    // The next datagram, or empty once the network stays quiet.
    Bytes next() {
        m_lastRead = Clock::now();
        Bytes buffer(65536);
        const qint64 got = m_device.read(reinterpret_cast<char*>(buffer.data()),
                                         static_cast<qint64>(buffer.size()));
        m_lastRead = Clock::now();
        buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return buffer;
    }
    GenericMulticastIoDevice& device() { return m_device; }

private:
    GenericMulticastIoDevice m_device;
    Clock::time_point m_lastRead = Clock::now();  // the reading thread's own
    bool m_opened = false;
};

class Ipv6Cameras : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        ASSERT_TRUE(test_support::runNetworkCommands(
            {{"ip", "link", "add", kSendingEnd, "type", "veth", "peer", "name", kReceivingEnd},
             {"ip", "-6", "addr", "add", std::string(kCamera) + "/64", "dev", kSendingEnd, "nodad"},
             {"ip", "-6", "addr", "add", std::string(kStranger) + "/64", "dev", kSendingEnd,
              "nodad"},
             {"ip", "-6", "addr", "add", std::string(kReceiver) + "/64", "dev", kReceivingEnd,
              "nodad"},
             {"ip", "link", "set", kSendingEnd, "up"},
             {"ip", "link", "set", kReceivingEnd, "up"}}));
        m_made = true;
        // The links report themselves up a moment after the commands.
        const auto deadline = Clock::now() + test_support::kInterfaceListingWait;
        while (!linkUp(kReceivingEnd) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(linkUp(kReceivingEnd));
    }
    void TearDown() override {
        if (m_made) {
            test_support::runCommand({"ip", "link", "del", kSendingEnd});
        }
    }

    static bool linkUp(const char* name) {
        std::string output;
        return test_support::runCommand(
                   {"ip", "-6", "-o", "addr", "show", "dev", name, "scope", "link"}, &output) ==
                   0 &&
               output.find("inet6") != std::string::npos;
    }

private:
    bool m_made = false;
};

// A site-local and a link-local group (the latter bound to the wildcard address, which
// the system binds only with one interface otherwise): every datagram, whole and in order,
// and unicast to the port kept out.
TEST_F(Ipv6Cameras, GroupsOfEveryScopeDeliverTheirDatagramsWhole) {
    for (const char* group : {"ff05::1:5", "ff02::1:5"}) {
        SCOPED_TRACE(group);
        QuietDevice camera(cameraUrl(group));
        ASSERT_TRUE(camera.opened());
        Ipv6Sender sender(kCamera, kSendingEnd, false);
        ASSERT_TRUE(sender.ready());
        ASSERT_TRUE(sender.send(kReceiver, pattern(100, 99))) << "unicast to the port";
        std::vector<Bytes> sent;
        for (int i = 0; i < 20; ++i) {
            sent.push_back(pattern(1 + std::size_t(i) * 701 % 9000, std::uint8_t(i)));
            ASSERT_TRUE(sender.send(group, sent.back()));
        }
        for (const Bytes& datagram : sent) {
            ASSERT_EQ(camera.next(), datagram);
        }
        EXPECT_TRUE(camera.next().empty()) << "nothing more: not the unicast datagram";
    }
}

TEST_F(Ipv6Cameras, TwoGroupsOnOnePortAreKeptApart) {
    QuietDevice first(cameraUrl("ff15::1"));
    QuietDevice second(cameraUrl("ff15::2"));
    ASSERT_TRUE(first.opened() && second.opened());
    Ipv6Sender sender(kCamera, kSendingEnd, false);
    ASSERT_TRUE(sender.send("ff15::1", pattern(50, 1)));
    ASSERT_TRUE(sender.send("ff15::2", pattern(50, 2)));
    EXPECT_EQ(first.next(), pattern(50, 1));
    EXPECT_TRUE(first.next().empty());
    EXPECT_EQ(second.next(), pattern(50, 2));
    EXPECT_TRUE(second.next().empty());
}

// The stranger sends first; only the camera's datagrams are the stream.
TEST_F(Ipv6Cameras, SourcesAndBlockKeepAStrangerOut) {
    for (const std::string& query :
         {std::string("sources=") + kCamera, std::string("block=") + kStranger}) {
        SCOPED_TRACE(query);
        QuietDevice camera(cameraUrl("ff35::1", query));
        ASSERT_TRUE(camera.opened());
        Ipv6Sender stranger(kStranger, kSendingEnd, false);
        Ipv6Sender sender(kCamera, kSendingEnd, false);
        ASSERT_TRUE(stranger.send("ff35::1", pattern(40, 7)));
        ASSERT_TRUE(sender.send("ff35::1", pattern(40, 8)));
        EXPECT_EQ(camera.next(), pattern(40, 8));
        EXPECT_TRUE(camera.next().empty());
    }
}

// With the sender's own copy looped back, the group reaches the receiver on both ends of
// the pair: one copy of each datagram, in order.
TEST_F(Ipv6Cameras, TwoPathsGiveEachDatagramOnce) {
    QuietDevice camera(cameraUrl("ff15::1"));
    ASSERT_TRUE(camera.opened());
    ASSERT_GE(camera.device().joinedInterfaces().size(), 2u);
    Ipv6Sender sender(kCamera, kSendingEnd, true);
    std::vector<Bytes> sent;
    for (int i = 0; i < 50; ++i) {
        sent.push_back(pattern(1316, std::uint8_t(i)));
        ASSERT_TRUE(sender.send("ff15::1", sent.back()));
    }
    for (const Bytes& datagram : sent) {
        ASSERT_EQ(camera.next(), datagram);
    }
    EXPECT_TRUE(camera.next().empty()) << "a second copy came through";
}

// Linux gives an IPv6 socket the group from every interface that any socket of the machine
// joined it on. With localaddr naming one interface, a second reader of the group joined on
// every interface (another camera of the same group plan) lets in nothing that arrives on
// another interface: here a stranger's datagram that reaches the sending end.
// plugin-host's own socket beside the plug-in's keeps out the same.
TEST_F(Ipv6Cameras, ALocalAddressKeepsOutWhatArrivesOnOtherInterfaces) {
    const std::string url = cameraUrl("ff15::1", std::string("localaddr=") + kReceiver);
    QuietDevice camera(url);
    QuietDevice everywhere(cameraUrl("ff15::1"));
    ASSERT_TRUE(camera.opened() && everywhere.opened());
    plugin_host::GroupSocket hostSocket(*multicast::readCameraAddress(urlOf(url)).address);
    ASSERT_EQ(hostSocket.setupError(), "");
    ASSERT_EQ(camera.device().joinedInterfaces(),
              std::vector<int>{int(::if_nametoindex(kReceivingEnd))});
    Ipv6Sender stranger(kReceiver, kReceivingEnd, false);
    Ipv6Sender sender(kCamera, kSendingEnd, false);
    ASSERT_TRUE(stranger.ready() && sender.ready());
    ASSERT_TRUE(stranger.send("ff15::1", pattern(40, 7)));
    ASSERT_TRUE(sender.send("ff15::1", pattern(40, 8)));
    EXPECT_EQ(camera.next(), pattern(40, 8));
    EXPECT_TRUE(camera.next().empty());
    EXPECT_EQ(everywhere.next(), pattern(40, 7)) << "the stranger's datagram did arrive";
    std::vector<char> buffer(plugin_host::GroupSocket::kBufferBytes);
    std::vector<Bytes> taken;
    for (int received = 0; received >= 0;) {
        received = hostSocket.receive(buffer.data(), MSG_DONTWAIT);
        if (received > 0) {
            taken.emplace_back(buffer.begin(), buffer.begin() + received);
        }
    }
    EXPECT_EQ(taken, std::vector<Bytes>{pattern(40, 8)});
}

// The zone names the one interface to join on.
TEST_F(Ipv6Cameras, AZoneLimitsTheJoinsToItsInterface) {
    QuietDevice zoned(cameraUrl(std::string("ff12::1%25") + kReceivingEnd));
    ASSERT_TRUE(zoned.opened());
    EXPECT_EQ(zoned.device().joinedInterfaces(),
              std::vector<int>{int(::if_nametoindex(kReceivingEnd))});
    QuietDevice nowhere(cameraUrl("ff12::1%25nonexistent"));
    EXPECT_FALSE(nowhere.opened());
}

TEST_F(Ipv6Cameras, AnIpv4AndAnIpv6CameraShareThePort) {
    QuietDevice ipv6(cameraUrl("ff15::1"));
    QuietDevice ipv4("udp://239.1.1.1:" + std::to_string(kPort) + "/cam");
    ASSERT_TRUE(ipv6.opened() && ipv4.opened());
    Ipv6Sender sender(kCamera, kSendingEnd, false);
    // From loopback's address, whose route carries the IPv4 groups here.
    const int ipv4Sender = test_support::boundUdpSocket("127.0.0.1", 0);
    ASSERT_GE(ipv4Sender, 0);
    const sockaddr_in to = test_support::ipv4Endpoint("239.1.1.1", kPort);
    const Bytes ipv4Datagram = pattern(40, 4);
    ASSERT_TRUE(sender.send("ff15::1", pattern(60, 6)));
    ASSERT_EQ(::sendto(ipv4Sender, ipv4Datagram.data(), ipv4Datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              ssize_t(ipv4Datagram.size()));
    ::close(ipv4Sender);
    EXPECT_EQ(ipv6.next(), pattern(60, 6));
    EXPECT_TRUE(ipv6.next().empty());
    EXPECT_EQ(ipv4.next(), pattern(40, 4));
    EXPECT_TRUE(ipv4.next().empty());
}

// End to end: a stream made by the ffmpeg command, sent to an IPv6 group, read as packets.
TEST_F(Ipv6Cameras, AStreamArrivesAsPackets) {
    const std::string file = test_support::h264AacStream();
    ASSERT_FALSE(file.empty());
    const Bytes bytes = test_support::readFile(file);
    GenericMulticastStreamReader reader(urlOf(cameraUrl("ff15::1")));
    std::atomic<bool> reading{true};
    std::thread sending([&] {
        Ipv6Sender sender(kCamera, kSendingEnd, false);
        for (int round = 0; round < 3 && reading; ++round) {
            for (std::size_t at = 0; at < bytes.size() && reading; at += 1316) {
                const std::size_t size = std::min<std::size_t>(1316, bytes.size() - at);
                sender.send("ff15::1",
                            Bytes(bytes.begin() + long(at), bytes.begin() + long(at + size)));
                ::usleep(300);
            }
        }
    });
    const bool opened = reader.open();
    int packets = 0;
    if (opened) {
        packets = 0;
        test_support::readEachPacket(reader, 200,
                                     [&packets](const ulocip::MediaDataPacket&) { ++packets; });
    }
    reading = false;
    sending.join();
    ASSERT_TRUE(opened);
    EXPECT_GE(packets, 100);
}

}  // namespace
