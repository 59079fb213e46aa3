/*
 * Checks that PresentationClock can work out presentation times from decoding times alone. Each
 * case encodes a short clip with a given number of B-frames, reads it back and notes both times of
 * each packet, then pushes copies stripped of their pts through the clock. What comes out is
 * matched by index with what went in, so the clock must keep both the count and the order of the
 * packets.
 */
#include "recording/presentation_clock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ffmpeg_deleters.h"
#include "test_streams.h"

namespace plugin_host {
namespace {

struct TimedPacket {
    std::int64_t dts;
    std::int64_t pts;
};

struct Reordering {
    const char* name;
    int bFrames;
};

class PresentationClockTest : public testing::TestWithParam<Reordering> {};

// What the host hands on: packets in decoding order that carry their dts only.
TEST_P(PresentationClockTest, GivesEveryPictureItsTimeMovedByOneConstantDelay) {
    const std::string file = test_support::makeTestFile(
        std::string("host_clock_") + GetParam().name + ".ts",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "4", "-c:v", "libx264",
         "-preset", "veryfast", "-bf", std::to_string(GetParam().bFrames), "-g", "25", "-f",
         "mpegts"});
    ASSERT_FALSE(file.empty());
    AVFormatContext* rawInput = nullptr;
    ASSERT_EQ(avformat_open_input(&rawInput, file.c_str(), nullptr, nullptr), 0);
    const ffmpeg::InputContextPointer input(rawInput);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    ASSERT_EQ(input->nb_streams, 1u);
    auto clock = PresentationClock::create(*input->streams[0]->codecpar);
    ASSERT_TRUE(clock);

    std::vector<TimedPacket> sent;
    std::vector<TimedPacket> timed;
    // Run after each push and after the flush. A null from pop ends the round, so one push may
    // give no packet, one or several.
    const auto takeTimed = [&] {
        while (PacketPointer packet = clock->pop()) {
            timed.push_back({packet->dts, packet->pts});
        }
    };
    PacketPointer packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        sent.push_back({packet->dts, packet->pts});
        // The clock takes ownership of the clone, while packet is unreferenced and reused for the
        // next read.
        PacketPointer copy(av_packet_clone(packet.get()));
        copy->pts = AV_NOPTS_VALUE;
        clock->push(std::move(copy));
        takeTimed();
        av_packet_unref(packet.get());
    }
    // No further push will follow, so what the clock still holds has to come out here for the
    // counts to match.
    clock->flush();
    takeTimed();

    ASSERT_EQ(timed.size(), sent.size());
    std::set<std::int64_t> delays;
    bool reordered = false;
    for (std::size_t index = 0; index < sent.size(); ++index) {
        EXPECT_EQ(timed[index].dts, sent[index].dts) << "packet " << index;
        EXPECT_GE(timed[index].pts, timed[index].dts) << "packet " << index;
        // The set keeps distinct differences only, so one entry at the end means the same delay
        // for each packet.
        delays.insert(timed[index].pts - sent[index].pts);
        // Guards the test itself: with B-frames some pts must differ from its dts, and without
        // them none may.
        reordered = reordered || sent[index].pts != sent[index].dts;
    }
    EXPECT_EQ(reordered, GetParam().bFrames > 0) << "the test stream is not what it should be";
    EXPECT_EQ(delays.size(), 1u) << "presentation times out of step with the camera's";
}

INSTANTIATE_TEST_SUITE_P(Streams, PresentationClockTest,
                         testing::Values(Reordering{"NoBFrames", 0}, Reordering{"ThreeBFrames", 3}),
                         [](const testing::TestParamInfo<Reordering>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace plugin_host
