#pragma once

#include <cstdint>
#include <vector>

#include "recording/ffmpeg_pointers.h"

namespace plugin_host {

// The codec parameters that a muxer needs for one stream (picture size, sample rate,
// channels, codec extradata), found out by decoding its first usable packet, since the
// host's packets carry only the codec and, for AAC, the extradata. Null when the codec
// is unknown to this libavcodec; fields stay empty when decoding fails.
CodecParametersPointer probeStreamParameters(AVCodecID codecId, AVMediaType type,
                                             const std::vector<std::uint8_t>& extradata,
                                             const AVPacket& firstPacket);

}  // namespace plugin_host
