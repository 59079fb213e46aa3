#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "generic_multicast_io_device.h"
#include "multicast_sender.h"
#include "network_interfaces.h"
#include "network_namespace.h"
#include "network_setup.h"
#include "process_state.h"
#include "receive_socket.h"
#include "test_streams.h"

namespace {

using multicast::ReceiveSocket;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kPort = 5000;
const char* const kGroup = "239.1.1.1";

const QHostAddress kAnyIpv4(QHostAddress::AnyIPv4);

std::unique_ptr<ReceiveSocket> openReceiver(const QString& group, unsigned short port,
                                            int timeoutMs) {
    auto socket = std::make_unique<ReceiveSocket>(AF_INET);
    EXPECT_TRUE(socket->setAddressReuse(true));
    // Room for a few maximum-size datagrams, which a 32 KiB buffer would drop.
    EXPECT_TRUE(socket->setReceiveBufferSize(1 << 20));
    EXPECT_TRUE(socket->setReceiveTimeout(timeoutMs));
    EXPECT_TRUE(socket->bind(kAnyIpv4, port));
    for (const auto& interface : multicast::multicastInterfaces(AF_INET)) {
        EXPECT_TRUE(socket->joinGroup(QHostAddress(group), interface.index));
    }
    return socket;
}

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

std::vector<std::uint8_t> receiveOne(ReceiveSocket& socket, int bufferSize) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
    const int got = socket.receive(reinterpret_cast<char*>(buffer.data()), bufferSize, 0);
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buffer;
}

class ReceiveSocketTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

TEST_F(ReceiveSocketTest, ReceivesEachDatagramWhole) {
    auto socket = openReceiver(kGroup, kPort, 2000);
    test_support::MulticastSender sender(kGroup, kPort);
    const std::vector<std::vector<std::uint8_t>> datagrams = {pattern(1, 1), pattern(1316, 2),
                                                              pattern(65507, 3)};
    for (const auto& datagram : datagrams) {
        ASSERT_TRUE(sender.send(datagram));
    }
    for (const auto& datagram : datagrams) {
        EXPECT_EQ(receiveOne(*socket, 65536), datagram);
    }
}

// Sends from a chosen local address, as a second sender on the same network would.
bool sendFrom(const char* source, const char* group, const std::vector<std::uint8_t>& bytes) {
    const int descriptor = test_support::boundUdpSocket(source, 0);
    const sockaddr_in to = test_support::ipv4Endpoint(group, kPort);
    const bool sent = descriptor >= 0 && ::sendto(descriptor, bytes.data(), bytes.size(), 0,
                                                  reinterpret_cast<const sockaddr*>(&to),
                                                  sizeof to) == static_cast<ssize_t>(bytes.size());
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return sent;
}

multicast::IpAddress ipv4Of(const char* text) {
    return multicast::ipAddressOf(QHostAddress(QString(text)));
}

// More datagrams than one batch takes, of every size, sent before the first receive: all
// of them come out whole and in order, each with where it came from.
TEST_F(ReceiveSocketTest, ABurstComesOutInOrderWithEachDatagramsOrigin) {
    auto socket = openReceiver(kGroup, kPort, 2000);
    test_support::MulticastSender sender(kGroup, kPort);
    const auto sentFrom = std::chrono::system_clock::now();
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (int i = 0; i < 3 * ReceiveSocket::kDatagramsPerBatch; ++i) {
        datagrams.push_back(pattern(1 + std::size_t(i) * 97 % 9000, std::uint8_t(i)));
        ASSERT_TRUE(sender.send(datagrams.back()));
    }
    const int loopback = static_cast<int>(::if_nametoindex("lo"));
    for (const auto& datagram : datagrams) {
        ASSERT_EQ(receiveOne(*socket, 65536), datagram);
        EXPECT_EQ(socket->lastDatagram().interfaceIndex, loopback);
        EXPECT_EQ(socket->lastDatagram().destination, ipv4Of(kGroup));
        EXPECT_EQ(socket->lastDatagram().source, ipv4Of("127.0.0.1"));
        EXPECT_FALSE(socket->lastDatagram().continuation);
        // The kernel's time of arrival, on the system clock (a second's room for its steps).
        EXPECT_GT(socket->lastDatagram().arrival, sentFrom - std::chrono::seconds(1));
        EXPECT_LT(socket->lastDatagram().arrival,
                  std::chrono::system_clock::now() + std::chrono::seconds(1));
    }
}

// A stream slower than a gather fills a batch, as cameras send: batches of every size, the
// slots' message headers used again and again, yet every datagram comes out whole, in
// order, with its origin, and none is held until the receive's timeout.
TEST_F(ReceiveSocketTest, ASlowStreamComesOutWholeAndNoneWaitsForTheTimeout) {
    constexpr int kDatagrams = 3 * ReceiveSocket::kDatagramsPerBatch;
    constexpr auto kSpacing = std::chrono::milliseconds(1);
    constexpr auto kTimeout = std::chrono::seconds(3);
    auto socket = openReceiver(kGroup, kPort, int(kTimeout / std::chrono::milliseconds(1)));
    std::thread camera([kSpacing] {
        test_support::MulticastSender sender(kGroup, kPort);
        for (int i = 0; i < kDatagrams; ++i) {
            sender.send(pattern(1316, std::uint8_t(i)));
            std::this_thread::sleep_for(kSpacing);
        }
    });
    for (int i = 0; i < kDatagrams; ++i) {
        const auto start = Clock::now();
        ASSERT_EQ(receiveOne(*socket, 65536), pattern(1316, std::uint8_t(i))) << "datagram " << i;
        EXPECT_LT(Clock::now() - start, kTimeout / 2) << "datagram " << i;
        EXPECT_EQ(socket->lastDatagram().destination, ipv4Of(kGroup));
    }
    camera.join();
}

TEST_F(ReceiveSocketTest, ALargerDatagramIsHandedOutOverSeveralReceives) {
    auto socket = openReceiver(kGroup, kPort, 2000);
    test_support::MulticastSender sender(kGroup, kPort);
    const auto large = pattern(ReceiveSocket::kLargestDatagram, 9);
    const auto next = pattern(20, 4);
    ASSERT_TRUE(sender.send(large));
    ASSERT_TRUE(sender.send(next));
    std::vector<std::uint8_t> received;
    std::vector<bool> continuations;
    while (received.size() < large.size()) {
        const auto part = receiveOne(*socket, 32768);
        ASSERT_FALSE(part.empty());
        received.insert(received.end(), part.begin(), part.end());
        continuations.push_back(socket->lastDatagram().continuation);
    }
    EXPECT_EQ(received, large);
    EXPECT_EQ(continuations, (std::vector<bool>{false, true}));
    EXPECT_EQ(receiveOne(*socket, 1500), next);
    EXPECT_FALSE(socket->lastDatagram().continuation);
}

// Datagrams still held by the socket are freed with it; LeakSanitizer would tell.
TEST_F(ReceiveSocketTest, DestroyedWithDatagramsStillHeld) {
    auto socket = openReceiver(kGroup, kPort, 2000);
    test_support::MulticastSender sender(kGroup, kPort);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(sender.send(pattern(1316, std::uint8_t(i))));
    }
    EXPECT_EQ(receiveOne(*socket, 65536), pattern(1316, 0));
    socket.reset();
}

TEST_F(ReceiveSocketTest, TimesOutAfterTheSetTime) {
    auto socket = openReceiver(kGroup, kPort, 300);
    char buffer[64];
    const auto start = Clock::now();
    EXPECT_LE(socket->receive(buffer, sizeof buffer, 0), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(socket->lastFailure().step, multicast::SocketStep::Receive);
    EXPECT_EQ(socket->lastFailure().error, ETIMEDOUT);
}

// Each failing step is kept with its errno, for the caller to say why.
TEST_F(ReceiveSocketTest, AFailedStepIsKeptWithItsError) {
    using multicast::SocketStep;
    ReceiveSocket holder(AF_INET);
    ASSERT_TRUE(holder.bind(kAnyIpv4, kPort));
    ReceiveSocket socket(AF_INET);
    EXPECT_EQ(socket.lastFailure().step, SocketStep::None);

    EXPECT_FALSE(socket.bind(kAnyIpv4, kPort));
    EXPECT_EQ(socket.lastFailure().step, SocketStep::Bind);
    EXPECT_EQ(socket.lastFailure().error, EADDRINUSE);
    EXPECT_STREQ(multicast::socketStepName(socket.lastFailure().step), "bind");

    EXPECT_FALSE(socket.joinGroup(QHostAddress(kGroup), 9999));
    EXPECT_EQ(socket.lastFailure().step, SocketStep::Join);
    EXPECT_EQ(socket.lastFailure().error, ENODEV);

    EXPECT_FALSE(socket.blockSource(QHostAddress(kGroup), QHostAddress("127.0.0.2"), 1));
    EXPECT_EQ(socket.lastFailure().step, SocketStep::BlockSource);
    EXPECT_NE(socket.lastFailure().error, 0);

    EXPECT_FALSE(ReceiveSocket(AF_UNIX).setAddressReuse(true));
    ReceiveSocket other(AF_UNIX);
    EXPECT_EQ(other.lastFailure().step, SocketStep::Create);
    EXPECT_EQ(other.lastFailure().error, EAFNOSUPPORT);
}

// Two senders on one group: a source-specific membership takes one of them, a block
// keeps one out.
TEST_F(ReceiveSocketTest, SourceFiltersChooseTheSenders) {
    const int loopback = static_cast<int>(::if_nametoindex("lo"));
    const QHostAddress group(kGroup);
    ReceiveSocket onlyFirst(AF_INET);
    ReceiveSocket allButFirst(AF_INET);
    for (ReceiveSocket* socket : {&onlyFirst, &allButFirst}) {
        ASSERT_TRUE(socket->setAddressReuse(true));
        ASSERT_TRUE(socket->setReceiveTimeout(300));
        ASSERT_TRUE(socket->bind(group, kPort));
    }
    ASSERT_TRUE(onlyFirst.joinSourceSpecificGroup(group, QHostAddress("127.0.0.1"), loopback));
    ASSERT_TRUE(allButFirst.joinGroup(group, loopback));
    ASSERT_TRUE(allButFirst.blockSource(group, QHostAddress("127.0.0.1"), loopback));

    ASSERT_TRUE(sendFrom("127.0.0.2", kGroup, pattern(40, 2)));
    ASSERT_TRUE(sendFrom("127.0.0.1", kGroup, pattern(40, 1)));
    EXPECT_EQ(receiveOne(onlyFirst, 1500), pattern(40, 1));
    EXPECT_TRUE(receiveOne(onlyFirst, 1500).empty());
    EXPECT_EQ(receiveOne(allButFirst, 1500), pattern(40, 2));
    EXPECT_TRUE(receiveOne(allButFirst, 1500).empty());

    EXPECT_EQ(test_support::membershipCount(kGroup), 2);
    EXPECT_TRUE(onlyFirst.leaveSourceSpecificGroup(group, QHostAddress("127.0.0.1"), loopback));
    EXPECT_EQ(test_support::membershipCount(kGroup), 1);
}

TEST_F(ReceiveSocketTest, EmptyDatagramReadsAsNothing) {
    auto socket = openReceiver(kGroup, kPort, 2000);
    test_support::MulticastSender sender(kGroup, kPort);
    ASSERT_TRUE(sender.send(nullptr, 0));
    char buffer[64];
    const auto start = Clock::now();
    EXPECT_LE(socket->receive(buffer, sizeof buffer, 0), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1900))
        << "the empty datagram itself must end the receive, not the timeout";
}

TEST_F(ReceiveSocketTest, SocketsOnOnePortReceiveOnlyTheirOwnGroups) {
    const char* const otherGroup = "239.1.1.2";
    auto first = openReceiver(kGroup, kPort, 300);
    auto second = openReceiver(otherGroup, kPort, 300);
    test_support::MulticastSender toFirst(kGroup, kPort);
    test_support::MulticastSender toSecond(otherGroup, kPort);
    ASSERT_TRUE(toFirst.send(pattern(100, 1)));
    ASSERT_TRUE(toSecond.send(pattern(100, 2)));

    EXPECT_EQ(receiveOne(*first, 1500), pattern(100, 1));
    EXPECT_TRUE(receiveOne(*first, 1500).empty());
    EXPECT_EQ(receiveOne(*second, 1500), pattern(100, 2));
    EXPECT_TRUE(receiveOne(*second, 1500).empty());
}

TEST_F(ReceiveSocketTest, SecondJoinFailsAndStrayLeaveIsHarmless) {
    auto socket = openReceiver(kGroup, kPort, 2000);
    const int loopback = int(::if_nametoindex("lo"));
    EXPECT_FALSE(socket->joinGroup(QHostAddress(kGroup), loopback));
    EXPECT_FALSE(socket->leaveGroup(QHostAddress("239.9.9.9"), loopback));
    EXPECT_FALSE(socket->joinGroup(QHostAddress(), loopback));
    EXPECT_FALSE(socket->joinGroup(QHostAddress("ff15::1"), loopback)) << "another family";

    test_support::MulticastSender sender(kGroup, kPort);
    ASSERT_TRUE(sender.send(pattern(50, 5)));
    EXPECT_EQ(receiveOne(*socket, 1500), pattern(50, 5)) << "the real membership still holds";
}

TEST_F(ReceiveSocketTest, LeftGroupIsNoLongerReceived) {
    auto socket = openReceiver(kGroup, kPort, 300);
    EXPECT_TRUE(socket->leaveGroup(QHostAddress(kGroup), int(::if_nametoindex("lo"))));
    test_support::MulticastSender sender(kGroup, kPort);
    ASSERT_TRUE(sender.send(pattern(50, 5)));
    EXPECT_TRUE(receiveOne(*socket, 1500).empty());
}

void ignoreSignal(int) {}

// A signal arriving mid-wait must neither end the receive early nor make it wait longer.
TEST_F(ReceiveSocketTest, SignalDuringTheWaitDoesNotEndTheReceive) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART: the wait sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    auto socket = openReceiver(kGroup, kPort, 1500);
    const pthread_t receiver = ::pthread_self();
    std::thread interrupter([receiver] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::pthread_kill(receiver, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        test_support::MulticastSender sender(kGroup, kPort);
        sender.send(pattern(30, 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::pthread_kill(receiver, SIGUSR1);
    });
    EXPECT_EQ(receiveOne(*socket, 1500), pattern(30, 6));

    const auto start = Clock::now();
    EXPECT_TRUE(receiveOne(*socket, 1500).empty());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400));
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// Capabilities belong to the thread under Linux, so this drops CAP_NET_ADMIN for the
// calling thread only.
bool dropNetAdminOfThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The requests are the plug-in's own and twice the cap, which exceeds the cap whatever the
// machine's setting; the kernel's figure is twice the usable size.
TEST_F(ReceiveSocketTest, ReceiveBufferGoesPastTheSystemCapWhenPrivileged) {
    for (const int request : {GenericMulticastIoDevice::kReceiveBufferSize,
                              2 * test_support::systemReceiveBufferCap()}) {
        ReceiveSocket socket(AF_INET);
        EXPECT_TRUE(socket.setReceiveBufferSize(request));
        EXPECT_GE(socket.receiveBufferSize(), request) << "request " << request;
    }
}

TEST_F(ReceiveSocketTest, CappedReceiveBufferStillSucceeds) {
    const int cap = test_support::systemReceiveBufferCap();
    ASSERT_GT(cap, 0);
    std::thread unprivileged([cap] {
        ASSERT_TRUE(dropNetAdminOfThisThread());
        ReceiveSocket socket(AF_INET);
        EXPECT_TRUE(socket.setReceiveBufferSize(2 * cap));
        EXPECT_EQ(socket.receiveBufferSize(), 2 * cap) << "the capped size is granted";
    });
    unprivileged.join();
}

TEST_F(ReceiveSocketTest, ReceiveBufferRejectsNonPositiveSizes) {
    ReceiveSocket socket(AF_INET);
    EXPECT_FALSE(socket.setReceiveBufferSize(0));
    EXPECT_FALSE(socket.setReceiveBufferSize(-1));
    EXPECT_FALSE(socket.setReceiveTimeout(-1));
}

TEST(ReceiveSocket, IsCloseOnExec) {
    for (const int family : {AF_INET, AF_INET6}) {
        ReceiveSocket socket(family);
        ASSERT_GE(socket.descriptor(), 0);
        EXPECT_TRUE(::fcntl(socket.descriptor(), F_GETFD) & FD_CLOEXEC);
    }
}

TEST(ReceiveSocket, AnyOtherFamilyGivesASocketThatFailsEverything) {
    ReceiveSocket socket(AF_UNIX);
    char buffer[16];
    EXPECT_LT(socket.descriptor(), 0);
    EXPECT_FALSE(socket.setAddressReuse(true));
    EXPECT_FALSE(socket.setReceiveBufferSize(32768));
    EXPECT_EQ(socket.receiveBufferSize(), -1);
    EXPECT_FALSE(socket.setReceiveTimeout(5000));
    EXPECT_FALSE(socket.bind(kAnyIpv4, kPort));
    EXPECT_FALSE(socket.joinGroup(QHostAddress(kGroup), 1));
    EXPECT_FALSE(socket.leaveGroup(QHostAddress(kGroup), 1));
    EXPECT_LE(socket.receive(buffer, sizeof buffer, 0), 0);
}

TEST(ReceiveSocket, ReceiveRefusesAMissingBuffer) {
    ReceiveSocket socket(AF_INET);
    char buffer[16];
    EXPECT_LE(socket.receive(nullptr, 16, 0), 0);
    EXPECT_LE(socket.receive(buffer, 0, 0), 0);
}

// The gather after a batch that was not full, from the batches a stream brought: each
// batch is (datagrams, time from the previous batch's last arrival to its own last one),
// the pattern repeated for a second.
using Gather = ReceiveSocket::GatherTime;
using Microseconds = std::chrono::microseconds;
using BatchPattern = std::vector<std::pair<int, Microseconds>>;

struct GatherCase {
    const char* stream;
    BatchPattern batches;
    Gather::Duration expected;
};

void PrintTo(const GatherCase& c, std::ostream* out) {
    *out << c.stream;
}

std::chrono::system_clock::time_point feed(Gather& gather, const BatchPattern& batches,
                                           std::chrono::system_clock::time_point from,
                                           std::chrono::milliseconds duration) {
    std::chrono::system_clock::time_point at = from;
    while (at - from < duration) {
        for (const auto& [datagrams, after] : batches) {
            at += after;
            gather.observe(datagrams, at);
        }
    }
    return at;
}

const auto kSomeDay = std::chrono::system_clock::time_point(std::chrono::hours(500000));

class GatherTimes : public testing::TestWithParam<GatherCase> {};

TEST_P(GatherTimes, FollowTheStreamsRate) {
    Gather gather;
    feed(gather, GetParam().batches, kSomeDay, std::chrono::seconds(1));
    EXPECT_EQ(gather.current(), GetParam().expected);
}

constexpr int kFull = ReceiveSocket::kDatagramsPerBatch;
// A batch of datagrams 200 us apart fills between the shortest and the longest gather; one
// of datagrams at 800 Mbit/s (76,000 a second) well before the shortest.
constexpr Microseconds kMiddleFill = kFull * Microseconds(200);
constexpr Microseconds kFastFill = kFull * Microseconds(13);
static_assert(kMiddleFill > ReceiveSocket::kShortestGather &&
                  kMiddleFill < ReceiveSocket::kLongestGather,
              "a batch that fills between the shortest and the longest gather");
INSTANTIATE_TEST_SUITE_P(
    ReceiveSocket, GatherTimes,
    testing::Values(
        // 380 datagrams a second: a batch would take far longer than the longest gather.
        GatherCase{"4 Mbit/s", {{6, Microseconds(15789)}}, ReceiveSocket::kLongestGather},
        // A frame every 40 ms sent as a burst: the first datagram wakes the socket, the
        // rest of the burst comes 1 ms later. The rate is the stream's, not the burst's.
        GatherCase{"4 Mbit/s in bursts",
                   {{1, Microseconds(39000)}, {14, Microseconds(1000)}},
                   ReceiveSocket::kLongestGather},
        // Between the shortest and the longest gather: as long as a batch takes to fill.
        GatherCase{"200 us apart", {{kFull, kMiddleFill}}, kMiddleFill},
        GatherCase{"800 Mbit/s", {{kFull, kFastFill}}, ReceiveSocket::kShortestGather}));

TEST(ReceiveSocket, GatherStartsShortAndSurvivesClockSteps) {
    Gather gather;
    const BatchPattern middle{{kFull, kMiddleFill}};
    auto at = feed(gather, middle, kSomeDay, std::chrono::milliseconds(150));
    EXPECT_EQ(gather.current(), ReceiveSocket::kShortestGather) << "before a whole window";
    at = feed(gather, middle, at, std::chrono::seconds(1));
    ASSERT_EQ(gather.current(), kMiddleFill);

    // A step back, or a datagram without its arrival time, starts the window again: the
    // gather stays as it was until a whole window has passed.
    at -= std::chrono::hours(1);
    gather.observe(kFull, at);
    at = feed(gather, middle, at, std::chrono::milliseconds(150));
    EXPECT_EQ(gather.current(), kMiddleFill) << "after a step back";
    gather.observe(kFull, std::chrono::system_clock::time_point{});
    at = feed(gather, middle, at, std::chrono::milliseconds(150));
    EXPECT_EQ(gather.current(), kMiddleFill) << "after an unknown arrival";
    // A step forward by years reads as a slow stream for one window, nothing worse.
    gather.observe(1, at + std::chrono::hours(24 * 365 * 200));
    EXPECT_EQ(gather.current(), ReceiveSocket::kLongestGather);
}

// Sockets of one gather end their gathers on the same ticks of the steady clock, whenever
// each began: the next multiple of the gather in whole milliseconds, never later than one
// gather from the start.
TEST(ReceiveSocket, GathersOfOneLengthEndTogether) {
    using std::chrono::milliseconds;
    using SteadyTime = std::chrono::steady_clock::time_point;
    Gather slow;
    Gather middle;
    feed(slow, {{6, Microseconds(15789)}}, kSomeDay, std::chrono::seconds(1));
    feed(middle, {{kFull, kMiddleFill}}, kSomeDay, std::chrono::seconds(1));
    ASSERT_EQ(slow.current(), ReceiveSocket::kLongestGather);
    const SteadyTime tick(std::chrono::hours(100));  // a multiple of both gathers
    for (const Microseconds into :
         {Microseconds(0), Microseconds(1), Microseconds(7300), Microseconds(14999)}) {
        EXPECT_EQ(slow.endAfter(tick + into), tick + ReceiveSocket::kLongestGather)
            << into.count() << " us into a tick";
    }
    const auto middleTick = std::chrono::floor<milliseconds>(kMiddleFill);
    EXPECT_EQ(middle.endAfter(tick + Microseconds(100)), tick + middleTick);
    EXPECT_EQ(middle.endAfter(tick + middleTick), tick + 2 * middleTick);
}

class InterfaceListing : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

// An interface is listed once, by index, with every address it holds: a group is joined
// once per interface, and any of its addresses names it.
TEST_F(InterfaceListing, ListsEachInterfaceOnceWithAllItsAddresses) {
    test_support::ExtraAddress global("10.9.0.1/24");
    ASSERT_TRUE(global.added());
    const auto interfaces = multicast::multicastInterfaces(AF_INET);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].name.toStdString(), "lo");
    EXPECT_EQ(interfaces[0].index, int(::if_nametoindex("lo")));
    EXPECT_TRUE(interfaces[0].addresses.contains(QHostAddress("127.0.0.1")));
    EXPECT_TRUE(interfaces[0].addresses.contains(QHostAddress("10.9.0.1")));
}

TEST_F(InterfaceListing, DigestChangesWithAnAddress) {
    const std::uint64_t before = multicast::interfacesDigest();
    EXPECT_EQ(multicast::interfacesDigest(), before);
    {
        test_support::ExtraAddress extra("10.9.1.1/24");
        ASSERT_TRUE(extra.added());
        EXPECT_NE(multicast::interfacesDigest(), before);
    }
    EXPECT_EQ(multicast::interfacesDigest(), before);
}

}  // namespace
