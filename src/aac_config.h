#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>

// What an MPEG-4 AudioSpecificConfig, the extradata of FFmpeg's AAC decoder, tells of an AAC
// stream: enough to place its frames in time and to describe it when the demuxer could not.
struct AacConfig {
    // The samples of one frame as ADTS carries AAC: one raw data block of 1024 samples.
    static constexpr int kFrameSamples = 1024;

    int sampleRate;
    int channels;
    // The speaker positions of the channel configuration, as FFmpeg's AAC decoder lays them.
    std::uint64_t channelMask;
};

// nullopt when the config is cut short, names a reserved sampling frequency, or leaves the
// channels to a program config element inside the audio (configuration 0). Any thread.
std::optional<AacConfig> readAacConfig(const QByteArray& audioSpecificConfig);
