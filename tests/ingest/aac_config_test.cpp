// The AudioSpecificConfig fields that place AAC frames in time and describe the stream.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "aac_config.h"

namespace {

// An empty expected value means that the bytes must be refused.
struct ConfigCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::optional<AacConfig> expected;
};

TEST(AacConfig, ReadsSampleRateAndChannelsOrRefusesWhatCannotBeTold) {
    // The bits run as five of object type, four of frequency index and four of channel
    // configuration. 0x11 0x88 is 00010 0011 0001: type 2, index 3 for 48000 Hz, one channel. In
    // the explicit case index 15 is followed by 0x001F40, which is 8000. Configuration 0 leaves
    // the channels to a later element, and index 13 is reserved, so both are refused.
    const std::vector<ConfigCase> cases = {
        {"LowComplexity48kMono", {0x11, 0x88}, AacConfig{48000, 1, AV_CH_LAYOUT_MONO}},
        {"LowComplexity44kStereo", {0x12, 0x10}, AacConfig{44100, 2, AV_CH_LAYOUT_STEREO}},
        {"Configuration7IsEightChannels",
         {0x11, 0xB8},
         AacConfig{48000, 8, AV_CH_LAYOUT_7POINT1_WIDE_BACK}},
        // Object type 31 escapes to six more bits; frequency index 15 to 24 explicit bits.
        {"EscapedObjectType", {0xF8, 0x06, 0x20}, AacConfig{48000, 1, AV_CH_LAYOUT_MONO}},
        {"ExplicitFrequency",
         {0x17, 0x80, 0x0F, 0xA0, 0x10},
         AacConfig{8000, 2, AV_CH_LAYOUT_STEREO}},
        {"ChannelsInAProgramConfigElement", {0x11, 0x80}, std::nullopt},
        {"ReservedFrequencyIndex", {0x16, 0x88}, std::nullopt},
        {"CutShort", {0x11}, std::nullopt},
        {"Empty", {}, std::nullopt},
    };
    for (const ConfigCase& config : cases) {
        SCOPED_TRACE(config.name);
        const std::optional<AacConfig> read = readAacConfig(QByteArray(
            reinterpret_cast<const char*>(config.bytes.data()), int(config.bytes.size())));
        // Stops the test on a mismatch, so that the expected value is only dereferenced below when
        // both sides hold one.
        ASSERT_EQ(read.has_value(), config.expected.has_value());
        if (read) {
            EXPECT_EQ(read->sampleRate, config.expected->sampleRate);
            EXPECT_EQ(read->channels, config.expected->channels);
            EXPECT_EQ(read->channelMask, config.expected->channelMask);
        }
    }
}

}  // namespace
