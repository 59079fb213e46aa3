#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include "camera_integration.h"

// Read callback of the demuxer's I/O context; the opaque pointer is a
// GenericMulticastIoDevice. AVERROR_EXIT once the device's stop request answers true.
int readFromIoDevice(void* opaque, std::uint8_t* buffer, int size);

// Interrupt callback of the demuxing context, whose opaque pointer is the device too:
// nonzero once the device's stream has ended or its stop request answers true.
int checkIoDevice(void* opaque);

// io_open callback of the demuxing context: the stream comes from anyone who can send
// to the group, so nothing it names (a playlist entry, a nested file or URL) is opened.
int refuseNestedInput(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                      AVDictionary** options);

ulocip::CompressionType fromFfmpegCodecIdToUlo(AVCodecID codecId);
ulocip::SampleType fromFfmpegSampleFormatToUlo(AVSampleFormat sampleFormat);
