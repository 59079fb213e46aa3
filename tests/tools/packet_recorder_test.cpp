// The recorder fed real H.264 packets with timestamps at the ends of the 64-bit range, as
// a plug-in may hand them out: it must order and measure them without overflowing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "ffmpeg_deleters.h"
#include "named_streams.h"
#include "recording/packet_recorder.h"
#include "test_streams.h"

namespace plugin_host {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFrameMicroseconds = 40000;
constexpr int kSegmentFrames = 25;

struct VideoFrame {
    std::vector<std::uint8_t> data;
    bool key;
};

std::vector<VideoFrame> videoFramesOf(const std::string& path) {
    AVFormatContext* rawContext = nullptr;
    if (avformat_open_input(&rawContext, path.c_str(), nullptr, nullptr) < 0) {
        return {};
    }
    const ffmpeg::InputContextPointer context(rawContext);
    std::vector<VideoFrame> frames;
    PacketPointer packet(av_packet_alloc());
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        frames.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                          (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
    return frames;
}

class RecorderAtTheEndsOfTheRange : public ::testing::Test {
protected:
    void SetUp() override {
        m_frames = videoFramesOf(test_support::smallH264Stream());
        ASSERT_GE(m_frames.size(), 2u * kSegmentFrames);
        std::string error;
        m_recorder = PacketRecorder::open(m_path, &error);
        ASSERT_TRUE(m_recorder) << error;
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    void add(std::size_t frame, std::int64_t timestampUs, bool key) {
        PacketInfo info;
        info.type = ulocip::DATA_PACKET_VIDEO;
        info.codec = ulocip::CODEC_H264;
        info.timestampUs = timestampUs;
        info.size = m_frames[frame].data.size();
        info.flags = key ? ulocip::PACKET_FLAG_KEY : 0;
        m_recorder->add(info, m_frames[frame].data.data(), nullptr);
    }
    void addFrame(std::size_t frame, std::int64_t timestampUs) {
        add(frame, timestampUs, m_frames[frame].key);
    }

    const std::string m_path = test_support::binaryDir() + "/recorder-range-ends.mkv";
    std::vector<VideoFrame> m_frames;
    std::unique_ptr<PacketRecorder> m_recorder;
};

// The segment after the restart would have to go on above the top: it has no room and is
// left out, and the file of the first segment is finished.
TEST_F(RecorderAtTheEndsOfTheRange, ACameraRestartingAtTheTopOfTheRangeKeepsItsFirstSegment) {
    for (int frame = 0; frame < kSegmentFrames; ++frame) {
        addFrame(frame, kMax - (kSegmentFrames - frame) * kFrameMicroseconds);
    }
    for (int frame = 0; frame < kSegmentFrames; ++frame) {
        addFrame(kSegmentFrames + frame, frame * kFrameMicroseconds);
    }
    m_recorder->finish();
    const RecordingReport& report = m_recorder->report();
    EXPECT_EQ(report.error, "");
    EXPECT_GE(report.packetsWritten(0), kSegmentFrames);
    EXPECT_EQ(report.packetsWritten(0) + report.skippedPackets, 2 * kSegmentFrames);
}

// From one end of the range to the other is more than the look-ahead waits for a key.
TEST_F(RecorderAtTheEndsOfTheRange, ALookAheadSpanningTheWholeRangeIsOver) {
    add(1, kMin, false);
    add(2, kMax, false);
    m_recorder->finish();
    EXPECT_EQ(m_recorder->report().error, "no stream that this container can take");
    EXPECT_EQ(m_recorder->report().skippedPackets, 2);
}

}  // namespace
}  // namespace plugin_host
