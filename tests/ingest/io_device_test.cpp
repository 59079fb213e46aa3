// The receive device on real sockets in a private network namespace.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "ffmpeg_glue.h"
#include "generic_multicast_io_device.h"
#include "ingest_support.h"
#include "live_stream_timing.h"
#include "multicast_sender.h"
#include "network_namespace.h"
#include "process_state.h"

using namespace ingest_test;

namespace {

// Larger than the biggest datagram sent here (20000 bytes), so one read has room for a whole one.
// It also exceeds QIODevice's 16384-byte buffer, so such a read goes straight to the device.
constexpr qint64 kReadSize = 32768;

// Fills a datagram with a pattern that repeats every 97 bytes, so lost or shifted bytes show up in
// a comparison: size 7 from 'd' gives "defghij". High values may wrap in the cast, which does no
// harm because the bytes are only compared for equality.
std::vector<char> datagramOf(std::size_t size, char first) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(first + i % 97);
    }
    return bytes;
}

// The result of open() is not reported here, so a test has to check isOpen() before it relies on
// the device.
std::unique_ptr<GenericMulticastIoDevice> openedDevice(const QUrl& url) {
    auto device = std::make_unique<GenericMulticastIoDevice>(url);
    device->open(QIODevice::ReadOnly);
    return device;
}

TEST(MulticastIoDevice, TheSocketGetsTheLargeReceiveBuffer) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    const int granted = device->socket()->receiveBufferSize();
    // Linux reports twice the size asked for. Past rmem_max only a privileged socket
    // gets it all; an unprivileged one keeps the cap, and still opens.
    const int full = 2 * GenericMulticastIoDevice::kReceiveBufferSize;
    if (test_support::systemReceiveBufferCap() >= GenericMulticastIoDevice::kReceiveBufferSize) {
        EXPECT_EQ(granted, full);
    } else {
        EXPECT_TRUE(granted == full || granted == 2 * test_support::systemReceiveBufferCap())
            << granted;
    }
}

TEST(MulticastIoDevice, EachReadDeliversOneWholeDatagram) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    EXPECT_TRUE(device->isSequential());
    test_support::MulticastSender sender(kGroup, kPort);
    const std::vector<std::vector<char>> datagrams = {datagramOf(1, 'a'), datagramOf(1316, 'b'),
                                                      datagramOf(9000, 'c'), datagramOf(7, 'd')};
    // All four datagrams are queued on the socket before the first read. A device that joined
    // queued datagrams would return 1 + 1316 + 9000 + 7 = 10324 bytes at once, which fits in
    // kReadSize, instead of 1.
    for (const auto& datagram : datagrams) {
        ASSERT_TRUE(sender.send(datagram.data(), datagram.size()));
    }
    for (const auto& datagram : datagrams) {
        std::vector<char> buffer(kReadSize);
        const qint64 got = device->read(buffer.data(), kReadSize);
        ASSERT_EQ(got, qint64(datagram.size()));
        EXPECT_TRUE(std::equal(datagram.begin(), datagram.end(), buffer.begin()));
    }
}

// An empty datagram carries nothing of the stream: it is skipped, whoever sent it.
TEST(MulticastIoDevice, AnEmptyDatagramIsSkipped) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    EXPECT_EQ(checkIoDevice(device.get()), 0);
    test_support::MulticastSender sender(kGroup, kPort);
    // The empty datagram goes first, so the read has to get past it to reach the four bytes. A
    // result of 0 or an error would mean that it was taken for data or for an end.
    ASSERT_TRUE(sender.send(nullptr, 0));
    ASSERT_TRUE(sender.send("late", 4));

    std::uint8_t buffer[kReadSize];
    EXPECT_EQ(readFromIoDevice(device.get(), buffer, kReadSize), 4);
    EXPECT_TRUE(device->isOpen());
}

// Only what is sent to the camera's group and port is the stream: unicast to the
// machine's own address on that port, and other groups on it, are not.
TEST(MulticastIoDevice, OnlyDatagramsSentToTheGroupReachTheStream) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    // Makes this machine a member of the second group too, on the same port. Linux can hand a
    // socket bound to a port the datagrams of any group joined on the machine, so without this
    // member the other group's datagram would not put the filter to the test.
    GenericMulticastIoDevice otherCamera(QUrl(QString("udp://239.1.1.9:%1/other").arg(kPort)));
    ASSERT_TRUE(otherCamera.open(QIODevice::ReadOnly));
    test_support::MulticastSender unicast("127.0.0.1", kPort);
    test_support::MulticastSender otherGroup("239.1.1.9", kPort);
    test_support::MulticastSender group(kGroup, kPort);
    // The stream's own datagram is sent last, so a foreign one that got through would be read
    // first. The lengths 7, 5 and 6 differ, so the byte count alone tells which one arrived.
    ASSERT_TRUE(unicast.send("unicast", 7));
    ASSERT_TRUE(otherGroup.send("other", 5));
    ASSERT_TRUE(group.send("stream", 6));

    char buffer[kReadSize];
    ASSERT_EQ(device->read(buffer, kReadSize), 6);
    EXPECT_EQ(std::string(buffer, 6), "stream");
}

// Silence ends the stream at the receive timeout, even while empty datagrams come.
TEST(MulticastIoDevice, SilenceEndsTheStreamAtTheReceiveTimeout) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    std::atomic<bool> reading{true};
    std::thread emptyDatagrams([&reading] {
        test_support::MulticastSender sender(kGroup, kPort);
        // Without a stop this goes on for about 10 seconds (200 times 50 ms). A device that
        // restarted its timeout at each empty datagram would therefore overrun by about 10
        // seconds, well past the 3 seconds allowed below.
        for (int i = 0; i < 200 && reading; ++i) {
            sender.send(nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    char buffer[kReadSize];
    const auto started = std::chrono::steady_clock::now();
    // This is an EXPECT because the thread still has to be joined: leaving the test early would
    // destroy a joinable std::thread, which terminates the whole process.
    EXPECT_EQ(device->read(buffer, kReadSize), -1);
    const auto waited = std::chrono::steady_clock::now() - started;
    reading = false;
    emptyDatagrams.join();
    EXPECT_TRUE(device->streamEnded());
    EXPECT_GE(waited, ulocip::kLiveStreamReceiveTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(waited, ulocip::kLiveStreamReceiveTimeout + std::chrono::seconds(3));
}

// A stop request ends a read that waits on a silent network within a few slices.
TEST(MulticastIoDevice, AStopRequestEndsAWaitingRead) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    std::atomic<bool> stop{false};
    // The reading thread calls this while the other thread sets the flag, hence the atomic.
    device->setStopRequest([&stop] { return stop.load(); });
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    std::uint8_t buffer[kReadSize];
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(readFromIoDevice(device.get(), buffer, kReadSize), AVERROR_EXIT);
    const auto waited = std::chrono::steady_clock::now() - started;
    stopper.join();
    // The stop comes after about 300 ms, which leaves the waiting read some 1.7 seconds to notice
    // it.
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_TRUE(device->streamEnded());
    // A stopped stream counts as ended for the check callback as well, although nothing has closed
    // the device.
    EXPECT_EQ(checkIoDevice(device.get()), 1);
}

// Whatever size the reads have, through QIODevice's buffer or past it: every byte of every
// datagram in order, then, once the network falls silent, a clean end that stays an end.
struct ReadCase {
    qint64 readSize;
    std::size_t datagramSize;
};

// Google Test finds this through the namespace of ReadCase and uses it to describe a failing case;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << "reads of " << c.readSize << " bytes, datagrams of " << c.datagramSize;
}

class ReadSizes : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadSizes, DeliverEveryByteInOrderThenEndCleanly) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    constexpr int kDatagrams = 6;
    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    test_support::MulticastSender sender(kGroup, kPort);
    std::vector<char> sent;
    for (int i = 0; i < kDatagrams; ++i) {
        // Each datagram starts at its own letter, 'a' to 'f', so two that changed places would
        // differ even though all have the same size.
        const std::vector<char> datagram = datagramOf(GetParam().datagramSize, char('a' + i));
        ASSERT_TRUE(sender.send(datagram.data(), datagram.size()));
        sent.insert(sent.end(), datagram.begin(), datagram.end());
    }
    // The silence that follows ends the stream after a second instead of the full timeout.
    const auto silentFrom = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    device->setStopRequest([silentFrom] { return std::chrono::steady_clock::now() > silentFrom; });

    // A read of 0 bytes asks for nothing and ends nothing: it comes before each read of 1000.
    const qint64 readSize = GetParam().readSize;
    std::vector<char> received;
    // At least 1000 bytes, because the case of size 0 and the last read below both ask for 1000.
    std::vector<char> buffer(std::size_t(std::max<qint64>(readSize, 1000)));
    // The limit keeps a device that never reports an end from looping for ever. The longest cases
    // carry 6 * 20000 = 120000 bytes, which takes at least 120 reads of 1000, so 1000 rounds leave
    // ample room.
    for (int reads = 0; reads < 1000; ++reads) {
        if (readSize == 0) {
            ASSERT_EQ(device->read(buffer.data(), 0), 0);
        }
        const qint64 got = device->read(buffer.data(), readSize == 0 ? 1000 : readSize);
        // Only a negative result is the end; a read that returns 0 adds nothing and the loop goes
        // on.
        if (got < 0) {
            break;
        }
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(received.size(), sent.size());
    // Compared inside EXPECT_TRUE so that a failure prints the message and not two vectors of up
    // to 120000 bytes.
    EXPECT_TRUE(received == sent) << "the bytes differ or come out of order";
    EXPECT_TRUE(device->streamEnded());
    EXPECT_EQ(device->read(buffer.data(), 1000), -1) << "an end stays an end";
}

// The sizes lie on both sides of QIODevice's 16384-byte buffer: reads of 16383 go through it,
// reads of 16384 and 32768 past it. A datagram of 20000 exceeds the buffer and a read of 16384, so
// 3616 bytes are left over that must come with the next read and not be dropped.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadSizes,
                         testing::Values(ReadCase{0, 1316}, ReadCase{1000, 1316},
                                         ReadCase{16383, 1316}, ReadCase{16384, 1316},
                                         ReadCase{32768, 1316}, ReadCase{0, 20000},
                                         ReadCase{1000, 20000}, ReadCase{16383, 20000},
                                         ReadCase{16384, 20000}, ReadCase{32768, 20000}),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so both sizes go in: "Read16383Datagram1316".
                             return "Read" + std::to_string(info.param.readSize) + "Datagram" +
                                    std::to_string(info.param.datagramSize);
                         });

// QIODevice may ask the device itself for no bytes: that is no end of the stream.
class DeviceReadingDirectly : public GenericMulticastIoDevice {
public:
    using GenericMulticastIoDevice::GenericMulticastIoDevice;
    using GenericMulticastIoDevice::readData;
};

TEST(MulticastIoDevice, AReadOfNoBytesIsNoEnd) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    DeviceReadingDirectly device(cameraUrl());
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    char buffer[64];
    // Nothing has been sent yet, so this has to return without any data to read. The datagram sent
    // afterwards shows that the device still receives.
    EXPECT_EQ(device.readData(buffer, 0), 0);
    EXPECT_FALSE(device.streamEnded());
    test_support::MulticastSender sender(kGroup, kPort);
    ASSERT_TRUE(sender.send("after", 5));
    EXPECT_EQ(device.readData(buffer, sizeof buffer), 5);
}

// Needs no private network namespace, since no device is opened here and so nothing touches the
// network.
TEST(MulticastIoDevice, CallbacksRefuseAMissingDeviceOrBuffer) {
    std::uint8_t buffer[16];
    EXPECT_EQ(readFromIoDevice(nullptr, buffer, sizeof buffer), -1);
    GenericMulticastIoDevice device(cameraUrl());
    EXPECT_EQ(readFromIoDevice(&device, nullptr, 16), -1);
    EXPECT_EQ(checkIoDevice(nullptr), 1);
    EXPECT_EQ(checkIoDevice(&device), 1) << "a device that was never opened is closed";
}

// QUrl::port() gives -1 for a URL that names no port, and -1 as an unsigned 16-bit number is
// 65535.
TEST(MulticastIoDevice, AUrlWithoutPortListensOnPort65535) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const auto device = openedDevice(QUrl(QString("udp://%1").arg(kGroup)));
    ASSERT_TRUE(device->isOpen());
    test_support::MulticastSender sender(kGroup, 65535);
    ASSERT_TRUE(sender.send("port", 4));
    char buffer[kReadSize];
    EXPECT_EQ(device->read(buffer, kReadSize), 4);
}

TEST(MulticastIoDevice, AnyOtherOpenModeIsLoggedButStillOpens) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    test_support::CapturedLog log;
    GenericMulticastIoDevice device(cameraUrl());
    EXPECT_TRUE(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    EXPECT_TRUE(device.openMode() & QIODevice::Unbuffered);
    // Has to stop the test on failure, because the lines below index the first message.
    ASSERT_EQ(log.texts().size(), 1);
    EXPECT_TRUE(log.texts()[0].startsWith("ASSERTION FAILED: src/generic_multicast_io_device:"));
    EXPECT_TRUE(log.texts()[0].endsWith(
        "(openMode == QIODevice::ReadOnly) Multicast IO device can be opened only in readonly "
        "mode."));
}

TEST(MulticastIoDevice, WritingIsRefusedAndLogged) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    test_support::CapturedLog log;
    GenericMulticastIoDevice device(cameraUrl());
    // ReadWrite is needed to get as far as the device's own refusal: on a read-only device
    // QIODevice::write() fails by itself. This mode is logged too, so the test counts one message
    // by its text and not the whole log.
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));
    EXPECT_LE(device.write("x", 1), 0);
    EXPECT_EQ(log.count("(false) We should not write data to multicast IO device."), 1);
}

TEST(MulticastIoDevice, DestructionLeavesTheGroupAndClosesTheSocket) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    // Counted before the device exists, so the one extra descriptor below is its socket. Anything
    // else opened in between would upset the count.
    const int descriptorsBefore = test_support::openDescriptorCount();
    auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    EXPECT_TRUE(test_support::groupJoined(kGroup));
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore + 1);
    device.reset();
    EXPECT_FALSE(test_support::groupJoined(kGroup));
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
}

TEST(MulticastIoDevice, AFailedBindJoinsNothingAndStaysClosed) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    // A socket on the port without address reuse keeps everyone else off it.
    const int holder = test_support::boundUdpSocket(nullptr, kPort);
    ASSERT_GE(holder, 0);

    GenericMulticastIoDevice device(cameraUrl());
    // Sharing a port takes address reuse on both sockets. Two devices can therefore listen on
    // kPort together, but neither can beside this holder.
    EXPECT_FALSE(device.open(QIODevice::ReadOnly));
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(test_support::groupJoined(kGroup));
    ::close(holder);
}

}  // namespace
