// Whatever anyone sends to the group reaches the demuxer: datagrams too large for the
// I/O buffer, empty ones, random bytes, a sender that switches container mid-way. None
// may crash the host; each ends as the stream's rules say, and leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

extern "C" {
#include <libavutil/log.h>
}

#include "background_sender.h"
#include "fault_support.h"
#include "file_contents.h"
#include "multicast_sender.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "process_state.h"
#include "test_streams.h"

namespace faults {
namespace {

using test_support::BackgroundSender;
using Datagrams = std::vector<std::vector<std::uint8_t>>;

// Larger than the 32768-byte I/O buffer: the device hands it over in two reads.
constexpr std::size_t kOversizedDatagram = 40000;

void append(Datagrams* to, const Datagrams& from) {
    to->insert(to->end(), from.begin(), from.end());
}

int videoPackets(const std::vector<PacketSummary>& packets, ulocip::CompressionType codec) {
    return packetsOf(packets, ulocip::DATA_PACKET_VIDEO, codec);
}

class HostileInput : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        av_log_set_level(AV_LOG_FATAL);  // the damage is deliberate
        ASSERT_TRUE(m_plugin.loaded()) << test_support::pluginPath();
        const std::string path = test_support::mpeg2Mp2Stream();
        ASSERT_FALSE(path.empty());
        m_stream = test_support::readFile(path);
        m_framesInStream = test_support::demuxFile(path).packetsPerMediaType.at(0);
        ASSERT_GT(m_framesInStream, 50);
    }

    // Sends the datagrams once the camera's stream has joined, then an empty datagram,
    // and reads until the stream ends.
    std::vector<PacketSummary> receive(const Datagrams& datagrams, bool* opened, int* finalResult) {
        BackgroundSender sender(kGroup, kPort, datagrams);
        ulocip::StreamReader* reader = m_camera.openLiveStream();
        *opened = reader != nullptr;
        if (!reader) {
            return {};
        }
        auto packets = readPackets(reader, 100000, finalResult);
        reader->releaseRef();
        return packets;
    }

    HostPlugin m_plugin;
    HostCamera m_camera{m_plugin, cameraUrl(kGroup)};
    std::vector<std::uint8_t> m_stream;
    int m_framesInStream = 0;
};

TEST_F(HostileInput, DatagramsLargerThanTheBufferAreReadWholeAndTheStreamGoesOn) {
    Datagrams datagrams = test_support::datagramsOf(m_stream);
    // One while the input is probed, one in the middle of the stream.
    for (std::size_t at : {std::size_t(3), datagrams.size() / 2}) {
        datagrams.insert(
            datagrams.begin() + long(at),
            std::vector<std::uint8_t>(m_stream.begin(), m_stream.begin() + kOversizedDatagram));
    }
    bool opened = false;
    int result = 0;
    const auto packets = receive(datagrams, &opened, &result);
    ASSERT_TRUE(opened);
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    // The inserted copies of the stream's start cost a few frames at most.
    EXPECT_GE(videoPackets(packets, ulocip::CODEC_MPEG2_VIDEO), m_framesInStream - 5);
    EXPECT_EQ(test_support::membershipCount(kGroup), 1) << "the reader stays open in its encoder";
}

// Anyone may send an empty datagram to the group; it ends nothing and costs no frame.
TEST_F(HostileInput, EmptyDatagramsAreSkipped) {
    Datagrams datagrams;
    for (const auto& datagram : test_support::datagramsOf(m_stream)) {
        datagrams.push_back(datagram);
        datagrams.emplace_back();
    }
    bool opened = false;
    int result = 0;
    const auto packets = receive(datagrams, &opened, &result);
    ASSERT_TRUE(opened);
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_EQ(videoPackets(packets, ulocip::CODEC_MPEG2_VIDEO), m_framesInStream);
}

TEST_F(HostileInput, RandomBytesAloneOpenNoStreamAndLeaveNothingBehind) {
    std::mt19937 random(20261222);
    Datagrams datagrams;
    for (int i = 0; i < 300; ++i) {
        datagrams.push_back(test_support::randomBytes(random, test_support::kDatagramSize));
    }
    const int descriptorsBefore = test_support::openDescriptorCount();
    bool opened = true;
    int result = 0;
    receive(datagrams, &opened, &result);
    EXPECT_FALSE(opened);
    EXPECT_EQ(test_support::membershipCount(kGroup), 0);
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
}

TEST_F(HostileInput, RandomDatagramsAmidAStreamCostOnlyTheFramesTheyHit) {
    std::mt19937 random(7);
    Datagrams datagrams = test_support::datagramsOf(m_stream);
    // Every tenth datagram after the first ones is noise instead of the stream's bytes.
    for (std::size_t i = 10; i < datagrams.size(); i += 10) {
        datagrams[i] = test_support::randomBytes(random, test_support::kDatagramSize);
    }
    bool opened = false;
    int result = 0;
    const auto packets = receive(datagrams, &opened, &result);
    ASSERT_TRUE(opened);
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_GE(videoPackets(packets, ulocip::CODEC_MPEG2_VIDEO), m_framesInStream / 2);
    EXPECT_EQ(videoPackets(packets, ulocip::CODEC_MPEG2_VIDEO), int(packets.size()))
        << "audio is off, and noise makes no stream of its own";
}

// The container is what probing found when the stream opened; a sender that changes to
// another one sends noise to that demuxer until the host opens the stream again.
TEST_F(HostileInput, SenderSwitchingContainerIsReadAgainOnlyAfterAReopen) {
    const std::string flv = test_support::flvStream();
    ASSERT_FALSE(flv.empty());
    const int flvFrames = test_support::demuxFile(flv).packetsPerMediaType.at(0);
    Datagrams datagrams = test_support::datagramsOf(test_support::readFile(flv));
    append(&datagrams, test_support::datagramsOf(m_stream));
    bool opened = false;
    int result = 0;
    const auto packets = receive(datagrams, &opened, &result);
    ASSERT_TRUE(opened);
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_GE(videoPackets(packets, ulocip::CODEC_H264), flvFrames * 9 / 10);
    EXPECT_EQ(videoPackets(packets, ulocip::CODEC_MPEG2_VIDEO), 0);

    BackgroundSender sender(kGroup, kPort, m_stream, BackgroundSender::untilStopped());
    ulocip::StreamReader* reader = m_camera.openLiveStream();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(videoPackets(readPackets(reader, 30), ulocip::CODEC_MPEG2_VIDEO), 30);
    reader->releaseRef();
}

}  // namespace
}  // namespace faults
