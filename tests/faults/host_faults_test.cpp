// Faults around the host's use of the plug-in: senders that stop, readers opened and
// closed again and again, interrupts from other threads, cameras sharing a port or a
// group, an interface that goes away. Real multicast in a private namespace, the plug-in
// loaded as the host loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "background_sender.h"
#include "fault_support.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "network_setup.h"
#include "process_state.h"
#include "test_streams.h"

namespace faults {

using test_support::BackgroundSender;

namespace {

class HostFault : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        // Broken and half-received streams are the point here: the demuxer's complaints
        // about them would only bury the test's own report.
        av_log_set_level(AV_LOG_FATAL);
        ASSERT_TRUE(m_plugin.loaded()) << test_support::pluginPath();
        m_stream = test_support::readFile(test_support::smallH264Stream());
        ASSERT_FALSE(m_stream.empty());
    }

    HostPlugin m_plugin;
    std::vector<std::uint8_t> m_stream;
};

// AddressSanitizer keeps freed memory in quarantine, so resident memory grows without a
// leak; LeakSanitizer reports real leaks there instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryStaysResident = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFreedMemoryStaysResident = true;
#else
constexpr bool kFreedMemoryStaysResident = false;
#endif
#else
constexpr bool kFreedMemoryStaysResident = false;
#endif

TEST_F(HostFault, SenderThatStopsEndsTheReadAndANewLiveStreamReaderReceivesAgain) {
    HostCamera camera(m_plugin, cameraUrl(kGroup));
    ASSERT_TRUE(camera.ready());
    auto sender = std::make_unique<BackgroundSender>(kGroup, kPort, m_stream,
                                                     BackgroundSender::untilStopped());
    ulocip::StreamReader* reader = camera.openLiveStream();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(readPackets(reader, 20).size(), 20u);

    sender.reset();
    int result = ulocip::RESULT_OK;
    readPackets(reader, 100000, &result);
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    reader->releaseRef();

    sender = std::make_unique<BackgroundSender>(kGroup, kPort, m_stream,
                                                BackgroundSender::untilStopped());
    reader = camera.openLiveStream();
    ASSERT_NE(reader, nullptr);
    const auto packets = readPackets(reader, 20, &result);
    EXPECT_EQ(packets.size(), 20u) << "result " << result;
    EXPECT_EQ(packetsOf(packets, ulocip::DATA_PACKET_VIDEO), 20);
    reader->releaseRef();
    EXPECT_FALSE(sender->failed());
}

// A leak of one socket, device, I/O buffer or demuxer per opening shows over 1000 of them.
TEST_F(HostFault, ThousandOpenCloseCyclesLeaveNoDescriptorsMemoryOrMemberships) {
    constexpr int kCycles = 1000;
    constexpr int kWarmUpCycles = 50;
    // An I/O buffer of 32 KiB per cycle alone would leak 32 MB.
    constexpr long kAllowedGrowth = 8L << 20;
    BackgroundSender::Options fast = BackgroundSender::untilStopped();
    fast.pauseMicroseconds = 50;
    BackgroundSender sender(kGroup, kPort, m_stream, fast);
    const int descriptorsBefore = test_support::openDescriptorCount();
    {
        HostCamera camera(m_plugin, cameraUrl(kGroup));
        ASSERT_TRUE(camera.ready());
        int descriptorsAfterWarmUp = -1;
        long residentAfterWarmUp = 0;
        int failedOpens = 0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            if (cycle == kWarmUpCycles) {
                descriptorsAfterWarmUp = test_support::openDescriptorCount();
                residentAfterWarmUp = test_support::residentBytes();
            }
            ulocip::StreamReader* reader = camera.openLiveStream();
            if (!reader) {
                ++failedOpens;
                continue;
            }
            ulocip::MediaDataPacket* packet = nullptr;
            if (reader->getNextData(&packet) == ulocip::RESULT_OK) {
                packet->releaseRef();
            }
            reader->releaseRef();
        }
        EXPECT_EQ(failedOpens, 0);
        EXPECT_EQ(test_support::openDescriptorCount(), descriptorsAfterWarmUp);
        if (!kFreedMemoryStaysResident) {
            EXPECT_LT(test_support::residentBytes() - residentAfterWarmUp, kAllowedGrowth);
        }
        // The reader stays open inside its encoder: one membership, not one per opening.
        EXPECT_EQ(test_support::membershipCount(kGroup), 1);
    }
    EXPECT_EQ(test_support::membershipCount(kGroup), 0);
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
}

// The host may interrupt at any moment from any thread, also while it reopens the stream.
TEST_F(HostFault, InterruptStormFromAnotherThreadOnlyEverInterrupts) {
    constexpr auto kStorm = std::chrono::milliseconds(1500);
    BackgroundSender sender(kGroup, kPort, m_stream, BackgroundSender::untilStopped());
    HostCamera camera(m_plugin, cameraUrl(kGroup));
    ASSERT_TRUE(camera.ready());
    ulocip::StreamReader* reader = camera.openLiveStream();
    ASSERT_NE(reader, nullptr);

    std::atomic<bool> storming{true};
    std::atomic<long> interrupts{0};
    std::thread storm([&] {
        while (storming) {
            reader->interrupt();
            ++interrupts;
            std::this_thread::yield();
        }
    });
    std::set<int> results;
    int reopened = 0;
    const auto end = std::chrono::steady_clock::now() + kStorm;
    while (std::chrono::steady_clock::now() < end) {
        for (int call = 0; call < 5; ++call) {
            ulocip::MediaDataPacket* packet = nullptr;
            const int result = reader->getNextData(&packet);
            results.insert(result);
            if (result == ulocip::RESULT_OK) {
                packet->releaseRef();
            }
        }
        // Reopening the same reader while interrupts keep coming: an interrupt during the
        // open ends it, and the host then gets no reader.
        ulocip::StreamReader* again = camera.openLiveStream();
        if (again) {
            again->releaseRef();
        }
        if (again && again != reader) {
            ADD_FAILURE() << "the reopening gave " << again;
            break;
        }
        ++reopened;
    }
    storming = false;
    storm.join();
    EXPECT_GT(interrupts.load(), 1000);
    EXPECT_GT(reopened, 0);
    EXPECT_TRUE(results.count(ulocip::RESULT_INTERRUPTED));
    results.erase(ulocip::RESULT_OK);
    results.erase(ulocip::RESULT_INTERRUPTED);
    EXPECT_TRUE(results.empty()) << "another result: " << *results.begin();

    // Once the storm is over, a new opening reads normally.
    ASSERT_EQ(camera.openLiveStream(), reader);
    reader->releaseRef();
    EXPECT_EQ(readPackets(reader, 20).size(), 20u);
    reader->releaseRef();
}

struct CameraPair {
    const char* name;
    const char* firstGroup;
    const char* secondGroup;
    ulocip::CompressionType firstCodec;
    ulocip::CompressionType secondCodec;
};

void PrintTo(const CameraPair& pair, std::ostream* out) {
    *out << pair.name;
}

class TwoCameras : public HostFault, public testing::WithParamInterface<CameraPair> {};

std::set<ulocip::CompressionType> codecsOf(const std::vector<PacketSummary>& packets) {
    std::set<ulocip::CompressionType> codecs;
    for (const PacketSummary& packet : packets) {
        codecs.insert(packet.codec);
    }
    return codecs;
}

// Two senders on one port, H.264 to one group and MPEG-2 to the other; two cameras read
// side by side on threads of their own, as the host reads them.
TEST_P(TwoCameras, EachReceivesExactlyTheGroupItNames) {
    const CameraPair& pair = GetParam();
    const std::string path = test_support::mpeg2Mp2Stream();
    ASSERT_FALSE(path.empty());
    BackgroundSender h264(kGroup, kPort, m_stream, BackgroundSender::untilStopped());
    BackgroundSender mpeg2(kOtherGroup, kPort, test_support::readFile(path),
                           BackgroundSender::untilStopped());
    HostCamera first(m_plugin, cameraUrl(pair.firstGroup, "first"));
    HostCamera second(m_plugin, cameraUrl(pair.secondGroup, "second"));
    ASSERT_TRUE(first.ready() && second.ready());

    std::vector<PacketSummary> firstPackets, secondPackets;
    auto readCamera = [](HostCamera* camera, std::vector<PacketSummary>* packets) {
        if (ulocip::StreamReader* reader = camera->openLiveStream()) {
            *packets = readPackets(reader, 60);
            reader->releaseRef();
        }
    };
    std::thread firstThread(readCamera, &first, &firstPackets);
    std::thread secondThread(readCamera, &second, &secondPackets);
    firstThread.join();
    secondThread.join();

    EXPECT_EQ(firstPackets.size(), 60u);
    EXPECT_EQ(secondPackets.size(), 60u);
    EXPECT_EQ(codecsOf(firstPackets), std::set<ulocip::CompressionType>{pair.firstCodec});
    EXPECT_EQ(codecsOf(secondPackets), std::set<ulocip::CompressionType>{pair.secondCodec});
}

INSTANTIATE_TEST_SUITE_P(OnePort, TwoCameras,
                         testing::Values(CameraPair{"DifferentGroups", kGroup, kOtherGroup,
                                                    ulocip::CODEC_H264, ulocip::CODEC_MPEG2_VIDEO},
                                         CameraPair{"SameGroup", kGroup, kGroup, ulocip::CODEC_H264,
                                                    ulocip::CODEC_H264}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class InterfaceLoss { Down, Removed };

const char* nameOf(InterfaceLoss loss) {
    return loss == InterfaceLoss::Down ? "Down" : "Removed";
}

void PrintTo(InterfaceLoss loss, std::ostream* out) {
    *out << nameOf(loss);
}

class InterfaceGone : public HostFault, public testing::WithParamInterface<InterfaceLoss> {};

TEST_P(InterfaceGone, ReadingGoesOnOverTheOtherInterfaceAndTheReaderLeavesCleanly) {
    // The sender is made while loopback is still the only interface: it refuses otherwise.
    BackgroundSender sender(kGroup, kPort, m_stream, BackgroundSender::untilStopped());
    const int descriptorsBefore = test_support::openDescriptorCount();
    // A second interface of this namespace, that can be taken away mid-stream.
    test_support::VethPair veth("fault", "192.0.2.1/24", "");
    ASSERT_TRUE(veth.made());
    ASSERT_TRUE(test_support::waitForListedInterfaces(2));
    {
        HostCamera camera(m_plugin, cameraUrl(kGroup));
        ulocip::StreamReader* reader = camera.openLiveStream();
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(test_support::membershipCount(kGroup), 2) << "joined on loopback and on the veth";
        EXPECT_EQ(readPackets(reader, 20).size(), 20u);

        ASSERT_TRUE(GetParam() == InterfaceLoss::Down ? veth.takeDown() : veth.remove());
        int result = ulocip::RESULT_OK;
        EXPECT_EQ(readPackets(reader, 50, &result).size(), 50u) << "result " << result;
        reader->releaseRef();
    }
    EXPECT_EQ(test_support::membershipCount(kGroup), 0);
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
    EXPECT_FALSE(sender.failed());
}

INSTANTIATE_TEST_SUITE_P(WhileReading, InterfaceGone,
                         testing::Values(InterfaceLoss::Down, InterfaceLoss::Removed),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace faults
