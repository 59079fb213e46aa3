// Days of a camera's clock in seconds of stream: fast-clock streams sent to the group and
// read end to end through the plug-in. Each channel's timeline must go on at the stream's
// own pace, with no step back and no jump, through every wrap of its counter, from a start
// just before a wrap, and up to the top of the microsecond range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "background_sender.h"
#include "fast_clock_streams.h"
#include "fault_support.h"
#include "network_namespace.h"
#include "packet_reading.h"
#include "test_streams.h"

namespace faults {

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
// One 33-bit wrap of a 90 kHz counter, in microseconds (rounded down).
constexpr std::int64_t kTsWrapPeriodUs = (std::int64_t{1} << 33) * kMicrosecondsPerSecond / 90000;
constexpr std::int64_t kVideoFrameUs = 40000;  // 25 frames/s
// Frames that may go missing in a row on a busy machine (the stream is sent once).
constexpr int kMostFramesLostInARow = 4;
constexpr int kMostPacketsRead = 2000;
// Audio and video of one camera run this close together, in video frames.
constexpr int kAudioVideoApartFrames = 3;

struct ContinuityCase {
    const char* name;
    std::string (*stream)();
    std::int64_t videoFrameUs;  // one frame's step on the camera's clock
    std::int64_t stepToleranceUs;
    std::int64_t minimumSpanUs;  // of the video timeline, first to last
    int minimumVideoPackets;
    int maximumVideoPackets;
};

void PrintTo(const ContinuityCase& continuity, std::ostream* out) {
    *out << continuity.name;
}

// Every timestamp as the host stores it, by channel type.
struct Timelines {
    std::vector<std::int64_t> video;
    std::vector<std::int64_t> audio;
    std::vector<std::uint64_t> stored;  // all of them, as the packet's unsigned field has it
};

Timelines readToTheEnd(const HostPlugin& plugin, const std::string& path) {
    Timelines timelines;
    test_support::BackgroundSender sender(kGroup, kPort, test_support::readFile(path));
    HostCamera camera(plugin, cameraUrl(kGroup), /*audio=*/true);
    plugin_host::InterfaceRef<ulocip::StreamReader> reader(camera.openLiveStream());
    if (!reader) {
        return timelines;
    }
    test_support::readEachPacket(
        *reader.get(), kMostPacketsRead, [&timelines](const ulocip::MediaDataPacket& packet) {
            const std::uint64_t stored = packet.timestamp();
            timelines.stored.push_back(stored);
            auto& timeline =
                packet.type() == ulocip::DATA_PACKET_VIDEO ? timelines.video : timelines.audio;
            timeline.push_back(static_cast<std::int64_t>(stored));
        });
    return timelines;
}

// Each step is a whole number of frames, one to a few lost in a row, within the tolerance.
void expectSteadySteps(const std::vector<std::int64_t>& timeline, std::int64_t frameUs,
                       std::int64_t toleranceUs) {
    for (std::size_t index = 1; index < timeline.size(); ++index) {
        const std::int64_t step = timeline[index] - timeline[index - 1];
        const std::int64_t frames = (step + frameUs / 2) / frameUs;
        ASSERT_GE(frames, 1) << "a step back or none at packet " << index << ": " << step;
        ASSERT_LE(frames, kMostFramesLostInARow + 1)
            << "a jump at packet " << index << ": " << step;
        ASSERT_LE(std::llabs(step - frames * frameUs), toleranceUs) << "at packet " << index;
    }
}

class FastClockThroughThePlugin : public testing::TestWithParam<ContinuityCase> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        av_log_set_level(AV_LOG_FATAL);
        ASSERT_TRUE(m_plugin.loaded());
    }

    HostPlugin m_plugin;
};

TEST_P(FastClockThroughThePlugin, KeepsEveryChannelOnOneContinuousTimeline) {
    const ContinuityCase& continuity = GetParam();
    const std::string path = continuity.stream();
    ASSERT_FALSE(path.empty());
    const Timelines timelines = readToTheEnd(m_plugin, path);
    ASSERT_GE(static_cast<int>(timelines.video.size()), continuity.minimumVideoPackets);
    ASSERT_LE(static_cast<int>(timelines.video.size()), continuity.maximumVideoPackets);
    ASSERT_FALSE(timelines.audio.empty());
    for (const std::uint64_t stored : timelines.stored) {
        ASSERT_LE(stored, static_cast<std::uint64_t>(INT64_MAX)) << "a negative timestamp";
    }
    expectSteadySteps(timelines.video, continuity.videoFrameUs, continuity.stepToleranceUs);
    // Audio frames are not video frames: audio only goes on, never back, never by a jump.
    for (std::size_t index = 1; index < timelines.audio.size(); ++index) {
        const std::int64_t step = timelines.audio[index] - timelines.audio[index - 1];
        ASSERT_GT(step, 0) << "audio packet " << index;
        ASSERT_LE(step, (kMostFramesLostInARow + 1) * continuity.videoFrameUs)
            << "audio packet " << index;
    }
    EXPECT_GE(timelines.video.back() - timelines.video.front(), continuity.minimumSpanUs);
    EXPECT_LE(std::llabs(timelines.audio.back() - timelines.video.back()),
              kAudioVideoApartFrames * continuity.videoFrameUs)
        << "audio and video are not on one timeline";
}

INSTANTIATE_TEST_SUITE_P(
    CameraDays, FastClockThroughThePlugin,
    testing::Values(
        // Three wraps and more in 3 s of stream.
        ContinuityCase{"ThroughThreeWraps", test_support::wrappingTsStream,
                       kVideoFrameUs* test_support::kWrappingSpeedUp, 0, 3 * kTsWrapPeriodUs,
                       test_support::kFastClockSourceFrames * 9 / 10,
                       test_support::kFastClockSourceFrames},
        // Starts at the counter's own value 2.04 s before the wrap, not below zero.
        ContinuityCase{"FromJustBeforeAWrap", test_support::nearWrapTsStream, kVideoFrameUs, 0,
                       2 * kMicrosecondsPerSecond, test_support::kFastClockSourceFrames * 9 / 10,
                       test_support::kFastClockSourceFrames},
        // Up to the top of the range; the frames past it are refused. Matroska's
        // millisecond timestamps step by 40 ms to within one.
        ContinuityCase{"UpToTheTopOfTheRange", test_support::topOfRangeMatroskaStream,
                       kVideoFrameUs, 1000, kMicrosecondsPerSecond,
                       test_support::kFastClockSourceFrames * 4 / 10,
                       test_support::kFastClockSourceFrames / 2 + 1}),
    [](const testing::TestParamInfo<ContinuityCase>& info) { return info.param.name; });

}  // namespace

}  // namespace faults
