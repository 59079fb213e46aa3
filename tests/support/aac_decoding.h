#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// What FFmpeg's AAC decoder made of a run of payloads.
struct DecodedAudio {
    bool opened = false;
    int sampleRate = 0;
    int channels = 0;
    int frames = 0;
    int samples = 0;  // per channel, over all frames
    std::vector<std::uint8_t> pcm;
};

// Decodes the payloads with FFmpeg's AAC decoder, configured only by the extradata; empty
// extradata means the payloads are whole ADTS frames, which the decoder parses itself.
DecodedAudio decodeAac(const std::vector<std::uint8_t>& extradata,
                       const std::vector<std::vector<std::uint8_t>>& payloads);

}  // namespace test_support
