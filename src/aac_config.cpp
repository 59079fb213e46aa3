/*
 * Decodes the leading bit fields of an AudioSpecificConfig into a sample rate, a channel count and
 * a speaker mask. One BitReader is passed through the parse and the order of reads is the format:
 * object type, frequency, channel configuration, each starting where the last one stopped. A read
 * past the end gives nullopt, which makes the whole result empty.
 */
#include "aac_config.h"

#include <array>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// Reads the config's fields most significant bit first.
class BitReader {
public:
    explicit BitReader(const QByteArray& bytes) : m_bytes(bytes) {}

    // Bits taken before the data runs out stay consumed, so a failed read cannot be retried.
    std::optional<unsigned> read(int bits) {
        unsigned value = 0;
        for (int i = 0; i < bits; ++i, ++m_position) {
            if (m_position / 8 >= m_bytes.size()) {
                return std::nullopt;
            }
            const auto byte = static_cast<unsigned char>(m_bytes[m_position / 8]);
            value = (value << 1) | ((byte >> (7 - m_position % 8)) & 1U);
        }
        return value;
    }

private:
    // Held by reference: the byte array has to outlive the reader.
    const QByteArray& m_bytes;
    int m_position = 0;
};

constexpr unsigned kEscapedObjectType = 31;
constexpr unsigned kExplicitFrequency = 15;
constexpr std::array<int, 13> kSamplingFrequencies = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

struct ChannelConfiguration {
    int channels;
    std::uint64_t mask;
};
// Configurations 1 to 7.
const std::array<ChannelConfiguration, 7> kChannelConfigurations = {{
    {1, AV_CH_LAYOUT_MONO},
    {2, AV_CH_LAYOUT_STEREO},
    {3, AV_CH_LAYOUT_SURROUND},
    {4, AV_CH_LAYOUT_4POINT0},
    {5, AV_CH_LAYOUT_5POINT0_BACK},
    {6, AV_CH_LAYOUT_5POINT1_BACK},
    {8, AV_CH_LAYOUT_7POINT1_WIDE_BACK},
}};

std::optional<int> readSampleRate(BitReader* reader) {
    const std::optional<unsigned> index = reader->read(4);
    if (!index) {
        return std::nullopt;
    }
    if (*index == kExplicitFrequency) {
        const std::optional<unsigned> frequency = reader->read(24);
        // 24 bits fit an int, and zero is refused because a rate serves as a divisor.
        return frequency && *frequency > 0 ? std::optional<int>(int(*frequency)) : std::nullopt;
    }
    return *index < kSamplingFrequencies.size() ? std::optional<int>(kSamplingFrequencies[*index])
                                                : std::nullopt;
}

}  // namespace

// Example: bytes 0x12 0x10 split into 00010, 0100 and 0010, which are object type 2, frequency
// index 4 (44100 Hz) and configuration 2 (stereo).
std::optional<AacConfig> readAacConfig(const QByteArray& audioSpecificConfig) {
    BitReader reader(audioSpecificConfig);
    const std::optional<unsigned> objectType = reader.read(5);
    if (!objectType || (*objectType == kEscapedObjectType && !reader.read(6))) {
        return std::nullopt;
    }
    const std::optional<int> sampleRate = readSampleRate(&reader);
    const std::optional<unsigned> configuration = reader.read(4);
    if (!sampleRate || !configuration || *configuration == 0 ||
        *configuration > kChannelConfigurations.size()) {
        return std::nullopt;
    }
    // Configuration 0 was refused above, so the subtraction stays in range.
    const ChannelConfiguration& channels = kChannelConfigurations[*configuration - 1];
    return AacConfig{*sampleRate, channels.channels, channels.mask};
}
