// The fast-clock streams as libavformat reads them from the file: the clocks that the soak
// and timeline tests rely on are really in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fast_clock_streams.h"
#include "ffmpeg_deleters.h"

namespace {

constexpr std::int64_t kTsRange = std::int64_t{1} << 33;
constexpr std::int64_t kVideoFrameTicks = 3600;  // 25 frames/s at 90 kHz
constexpr std::int64_t kVideoFrameMilliseconds = 40;

// Each stream's timestamps (decoding, else presentation) as av_read_frame gives them.
struct DemuxedClock {
    std::map<AVMediaType, std::vector<std::int64_t>> timestamps;
    std::map<AVMediaType, int> wrapBits;
};

DemuxedClock demux(const std::string& path) {
    // libavformat warns of the wraps it does not correct: they are what these streams are for.
    av_log_set_level(AV_LOG_ERROR);
    DemuxedClock clock;
    AVFormatContext* rawContext = nullptr;
    if (avformat_open_input(&rawContext, path.c_str(), nullptr, nullptr) < 0) {
        return clock;
    }
    ffmpeg::InputContextPointer context(rawContext);
    if (avformat_find_stream_info(rawContext, nullptr) < 0) {
        return clock;
    }
    ffmpeg::PacketPointer packet(av_packet_alloc());
    while (av_read_frame(rawContext, packet.get()) >= 0) {
        const AVStream& stream = *rawContext->streams[packet->stream_index];
        const AVMediaType type = stream.codecpar->codec_type;
        clock.timestamps[type].push_back(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts);
        clock.wrapBits[type] = stream.pts_wrap_bits;
        av_packet_unref(packet.get());
    }
    return clock;
}

// Times the counter's own value fell back, that is passed its wrap.
int wrapsOf(const std::vector<std::int64_t>& timestamps) {
    int wraps = 0;
    for (std::size_t index = 1; index < timestamps.size(); ++index) {
        wraps += (timestamps[index] & (kTsRange - 1)) < (timestamps[index - 1] & (kTsRange - 1));
    }
    return wraps;
}

TEST(FastClockStreams, TheWrappingStreamPassesItsWrapThreeTimesWithEvenSteps) {
    const DemuxedClock clock = demux(test_support::wrappingTsStream());
    const std::vector<std::int64_t>& video = clock.timestamps.at(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(clock.wrapBits.at(AVMEDIA_TYPE_VIDEO), 33);
    ASSERT_FALSE(clock.timestamps.at(AVMEDIA_TYPE_AUDIO).empty());
    EXPECT_GE(wrapsOf(video), 3);
    EXPECT_GE(wrapsOf(clock.timestamps.at(AVMEDIA_TYPE_AUDIO)), 3);
    const std::int64_t step = kVideoFrameTicks * test_support::kWrappingSpeedUp % kTsRange;
    for (std::size_t index = 1; index < video.size(); ++index) {
        ASSERT_EQ((video[index] - video[index - 1]) & (kTsRange - 1), step) << index;
    }
}

TEST(FastClockStreams, TheNearWrapStreamStartsNegativeAsLibavformatGivesIt) {
    const DemuxedClock clock = demux(test_support::nearWrapTsStream());
    const std::vector<std::int64_t>& video = clock.timestamps.at(AVMEDIA_TYPE_VIDEO);
    const std::vector<std::int64_t>& audio = clock.timestamps.at(AVMEDIA_TYPE_AUDIO);
    ASSERT_GE(video.size(), 2u);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(std::min(video.front(), audio.front()),
              test_support::kNearWrapFirstTimestamp - kTsRange);
    EXPECT_GT(video.back(), 0);
    EXPECT_EQ(wrapsOf(video), 1);
}

TEST(FastClockStreams, TheMatroskaStreamRunsPastTheTopOfTheMicrosecondRange) {
    const DemuxedClock clock = demux(test_support::topOfRangeMatroskaStream());
    const std::vector<std::int64_t>& video = clock.timestamps.at(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(video.size(), static_cast<std::size_t>(test_support::kFastClockSourceFrames));
    EXPECT_LT(video.front(), test_support::kTopOfRangeMilliseconds);
    EXPECT_GT(video.back(), test_support::kTopOfRangeMilliseconds);
    // libavformat's Matroska writer and reader are a millisecond apart now and then at
    // this height: the steps are even to within that.
    for (std::size_t index = 1; index < video.size(); ++index) {
        ASSERT_NEAR(video[index] - video[index - 1], kVideoFrameMilliseconds, 1) << index;
    }
}

}  // namespace
