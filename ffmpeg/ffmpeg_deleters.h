#pragma once

// Owning pointers for FFmpeg's objects, one vocabulary for the plug-in, plugin-host, the
// tests and the benchmarks (the host's stand-in libraries, being the host's, have their
// own). It depends on FFmpeg alone. Each deleter is the one call that FFmpeg documents as releasing that
// object; none of them touches what the object merely points at (an I/O context's opaque
// pointer, a packet's stream).

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/dict.h>
}

#include "ffmpeg_compat.h"

namespace ffmpeg {

// A context that avformat_open_input opened.
struct InputContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContextPointer = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// A context from avformat_alloc_context that was never opened as an input.
struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
using FormatContextPointer = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// An output context together with the file it writes, closed with it.
struct OutputContextDeleter {
    void operator()(AVFormatContext* context) const {
        if (!(context->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using OutputContextPointer = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// A custom I/O context and its buffer. The buffer freed is the context's current one:
// reading may have replaced the buffer it was made with (probing grows it).
struct IoContextDeleter {
    void operator()(AVIOContext* context) const {
        av_freep(&context->buffer);
        ffmpeg_compat::freeIoContext(&context);
    }
};
using IoContextPointer = std::unique_ptr<AVIOContext, IoContextDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePointer = std::unique_ptr<AVFrame, FrameDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPointer = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct CodecParametersDeleter {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using CodecParametersPointer = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

struct BitstreamFilterDeleter {
    void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
};
using BitstreamFilterPointer = std::unique_ptr<AVBSFContext, BitstreamFilterDeleter>;

// A block from av_malloc or av_mallocz.
struct BufferDeleter {
    void operator()(void* block) const { av_free(block); }
};
using BufferPointer = std::unique_ptr<std::uint8_t, BufferDeleter>;

// The dictionary calls take an AVDictionary** and may replace what it points at: build the
// dictionary in a raw pointer, then give it to a DictionaryPointer.
struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
using DictionaryPointer = std::unique_ptr<AVDictionary, DictionaryDeleter>;

}  // namespace ffmpeg
