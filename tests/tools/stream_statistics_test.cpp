/*
 * Feeds hand-made packets to StreamStatistics and checks the counters and timing figures it keeps
 * for each channel. The packets go in through add, which returns the running total; summaries
 * gives the counters with the timing figures, and snapshot the counters alone. The timestamps are
 * chosen so that each expected figure can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <limits>

#include "reports/stream_statistics.h"

namespace plugin_host {
namespace {

// The fixed size of 1000 makes the byte count the packet count times 1000, as in 51 packets and
// 51000 bytes.
PacketInfo videoPacket(std::int64_t timestampUs, bool key) {
    PacketInfo packet;
    packet.channel = 0;
    packet.type = ulocip::DATA_PACKET_VIDEO;
    packet.codec = ulocip::CODEC_H264;
    packet.timestampUs = timestampUs;
    packet.size = 1000;
    packet.flags = key ? ulocip::PACKET_FLAG_KEY : 0;
    return packet;
}

TEST(StreamStatistics, CountsKeyIntervalGapsAndBackwardSteps) {
    StreamStatistics statistics;
    std::int64_t timestamp = 0;
    for (int frame = 0; frame < 50; ++frame) {
        // The step comes before the add, so the first timestamp is 40000 and not 0. The single
        // 400000 step is the one gap expected below, and too rare to move the median from 40000.
        timestamp += frame == 30 ? 400000 : 40000;  // ten frames lost before frame 30
        // Frames 0, 12, 24, 36 and 48 are key frames: five of them, 12 packets apart.
        statistics.add(videoPacket(timestamp, frame % 12 == 0));
    }
    // The camera restarted.
    const long long totalPackets = statistics.add(videoPacket(1000, false));
    const std::vector<ChannelSummary> summaries = statistics.summaries();
    ASSERT_EQ(summaries.size(), 1u);
    const ChannelSummary& summary = summaries[0];
    EXPECT_EQ(summary.counters.packets, 51);
    EXPECT_EQ(summary.counters.keyPackets, 5);
    EXPECT_EQ(summary.counters.keyInterval, 12);
    EXPECT_EQ(summary.counters.bytes, 51000u);
    EXPECT_EQ(summary.counters.firstTimestampUs, 40000);
    EXPECT_EQ(summary.counters.lastTimestampUs, 1000);
    EXPECT_EQ(summary.medianIntervalUs, 40000);
    EXPECT_EQ(summary.timestampGaps, 1);
    EXPECT_EQ(summary.timestampBackwards, 1);
    EXPECT_EQ(totalPackets, 51);
}

// Steps between the ends of the 64-bit range do not fit in it: they count at its ends.
TEST(StreamStatistics, MeasuresStepsBetweenTheEndsOfTheTimestampRange) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    StreamStatistics statistics;
    // The first and third steps run forward by more than 64 bits can hold and count as kMax, the
    // second runs backward, and the last is 40000. Sorted, the forward steps are 40000, kMax,
    // kMax, with kMax in the middle.
    for (const std::int64_t timestamp : {kMin, kMax, kMin, kMax - 40000, kMax}) {
        statistics.add(videoPacket(timestamp, false));
    }
    const std::vector<ChannelSummary> summaries = statistics.summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].counters.firstTimestampUs, kMin);
    EXPECT_EQ(summaries[0].counters.lastTimestampUs, kMax);
    EXPECT_EQ(summaries[0].timestampBackwards, 1);
    EXPECT_DOUBLE_EQ(summaries[0].medianIntervalUs, static_cast<double>(kMax));
}

TEST(StreamStatistics, KeepsChannelsApartInChannelOrder) {
    StreamStatistics statistics;
    PacketInfo audio = videoPacket(0, false);
    audio.channel = 1;
    audio.type = ulocip::DATA_PACKET_AUDIO;
    audio.codec = ulocip::CODEC_AAC;
    // Channel 1 is added first on purpose: the snapshot must still list channel 0 before it.
    statistics.add(audio);
    statistics.add(videoPacket(0, true));
    statistics.add(videoPacket(40000, false));
    const std::vector<ChannelCounters> channels = statistics.snapshot();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].channel, 0u);
    EXPECT_EQ(channels[0].packets, 2);
    EXPECT_EQ(channels[0].keyInterval, 0);  // one key packet gives no interval yet
    EXPECT_EQ(channels[1].codec, ulocip::CODEC_AAC);
    EXPECT_EQ(channels[1].packets, 1);
}

}  // namespace
}  // namespace plugin_host
