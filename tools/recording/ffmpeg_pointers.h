#pragma once

#include "ffmpeg_deleters.h"

namespace plugin_host {

using ffmpeg::BitstreamFilterPointer;
using ffmpeg::CodecContextPointer;
using ffmpeg::CodecParametersPointer;
using ffmpeg::FramePointer;
using ffmpeg::OutputContextPointer;
using ffmpeg::PacketPointer;

// A packet holding its own copy of the given bytes; null when memory runs out.
PacketPointer makePacketCopy(const void* data, int size);

// An open decoder of the stream, on one thread; null when there is none or it fails.
// beforeOpening, when given, sets what the decoder takes in only as it opens.
CodecContextPointer openDecoder(const AVCodecParameters& parameters,
                                void (*beforeOpening)(AVCodecContext*) = nullptr);

}  // namespace plugin_host
