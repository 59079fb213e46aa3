// The host may hold on to packets: a slow consumer, a recorder that buffers. Once the
// reader's 4 MiB arena is full, packets come without payload instead of failing; as soon
// as the host releases what it holds, on whatever thread, payloads come back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "background_sender.h"
#include "fault_support.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "test_streams.h"

namespace faults {

using test_support::BackgroundSender;

namespace {

constexpr std::uint64_t kArenaSize = 4u << 20;
constexpr int kMostPacketsHeld = 2000;
constexpr int kEmptyPacketsToSee = 3;

// A camera sending large intra frames, its live stream open.
class HeldPackets : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        av_log_set_level(AV_LOG_FATAL);  // frames lost to a full socket buffer are no matter
        const std::string path = test_support::largeFrameStream();
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(m_plugin.loaded());
        BackgroundSender::Options fast = BackgroundSender::untilStopped();
        fast.datagramSize = 8 * 1316;
        fast.pauseMicroseconds = 400;
        m_sender =
            std::make_unique<BackgroundSender>(kGroup, kPort, test_support::readFile(path), fast);
        m_reader = m_camera.openLiveStream();
        ASSERT_NE(m_reader, nullptr);
    }
    void TearDown() override {
        if (m_reader) {
            m_reader->releaseRef();
        }
    }

    HostPlugin m_plugin;
    HostCamera m_camera{m_plugin, cameraUrl(kGroup)};
    std::unique_ptr<BackgroundSender> m_sender;
    ulocip::StreamReader* m_reader = nullptr;
};

TEST_F(HeldPackets, FullArenaGivesPacketsWithoutPayloadUntilTheHostReleasesThem) {
    std::vector<ulocip::MediaDataPacket*> held;
    std::uint64_t heldBytes = 0;
    int emptyPackets = 0;
    while (emptyPackets < kEmptyPacketsToSee && int(held.size()) < kMostPacketsHeld) {
        ulocip::MediaDataPacket* packet = nullptr;
        ASSERT_EQ(m_reader->getNextData(&packet), ulocip::RESULT_OK);
        held.push_back(packet);
        if (packet->data()) {
            heldBytes += packet->dataSize();
            continue;
        }
        ++emptyPackets;
        EXPECT_EQ(packet->dataSize(), 0u);
        EXPECT_EQ(packet->type(), ulocip::DATA_PACKET_VIDEO);
        EXPECT_EQ(packet->codecType(), ulocip::CODEC_MPEG2_VIDEO);
    }
    EXPECT_EQ(emptyPackets, kEmptyPacketsToSee);
    EXPECT_LE(heldBytes, kArenaSize);
    EXPECT_GT(heldBytes, kArenaSize / 2) << "the arena is full only when most of it is used";

    // The host's consumer thread lets go of everything at once.
    std::thread consumer([&held] {
        for (ulocip::MediaDataPacket* packet : held) {
            packet->releaseRef();
        }
    });
    consumer.join();
    held.clear();

    const std::vector<PacketSummary> after = readPackets(m_reader, 20);
    ASSERT_EQ(after.size(), 20u);
    for (const PacketSummary& packet : after) {
        EXPECT_TRUE(packet.hasPayload);
        EXPECT_GT(packet.size, 0u);
    }
}

// Releases from another thread while the reader takes new blocks: the arena is shared
// between the host's threads.
TEST_F(HeldPackets, ReleasingOnAnotherThreadWhileReadingKeepsEveryPayloadIntact) {
    // MPEG-2 frames begin with a picture start code; a block handed out twice or released
    // early would show as a frame whose first bytes were overwritten.
    constexpr std::uint8_t kPictureStart[] = {0x00, 0x00, 0x01};
    std::mutex mutex;
    std::vector<ulocip::MediaDataPacket*> handedOver;
    std::atomic<bool> reading{true};
    std::atomic<int> damaged{0};
    std::thread consumer([&] {
        while (reading || !handedOver.empty()) {
            std::vector<ulocip::MediaDataPacket*> batch;
            {
                std::lock_guard<std::mutex> lock(mutex);
                batch.swap(handedOver);
            }
            for (ulocip::MediaDataPacket* packet : batch) {
                const auto* bytes = static_cast<const std::uint8_t*>(packet->data());
                if (bytes && std::memcmp(bytes, kPictureStart, sizeof kPictureStart) != 0) {
                    ++damaged;
                }
                packet->releaseRef();
            }
            std::this_thread::yield();
        }
    });
    int delivered = 0;
    for (; delivered < 300; ++delivered) {
        ulocip::MediaDataPacket* packet = nullptr;
        if (m_reader->getNextData(&packet) != ulocip::RESULT_OK) {
            break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        handedOver.push_back(packet);
    }
    reading = false;
    consumer.join();
    EXPECT_EQ(delivered, 300);
    EXPECT_EQ(damaged.load(), 0);
}

}  // namespace
}  // namespace faults
