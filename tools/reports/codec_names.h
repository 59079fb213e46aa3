#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "plugin_api.h"

namespace plugin_host {

// The host's name of a codec value, e.g. "CODEC_H264"; "CODEC_UNKNOWN" for a value
// that the host does not define.
const char* compressionTypeName(ulocip::CompressionType codec);

// False for CODEC_NONE and values the host does not define: the plug-in found no host
// value for the stream's codec, and a server cannot decode the channel.
bool hasHostCodec(ulocip::CompressionType codec);

// The libavcodec codec for a host codec value; AV_CODEC_ID_NONE when there is none.
AVCodecID toFfmpegCodecId(ulocip::CompressionType codec);

const char* dataPacketTypeName(ulocip::DataPacketType type);
const char* sampleTypeName(int sampleType);

}  // namespace plugin_host
