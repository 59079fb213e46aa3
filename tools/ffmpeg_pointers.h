#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
// Bitstream filters left avcodec.h for a header of their own in FFmpeg 4.4.
#if __has_include(<libavcodec/bsf.h>)
#include <libavcodec/bsf.h>
#endif
}

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;

struct CodecParametersDeleter {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using CodecParametersPointer = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPointer = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePointer = std::unique_ptr<AVFrame, FrameDeleter>;

struct BitstreamFilterDeleter {
    void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
};
using BitstreamFilterPointer = std::unique_ptr<AVBSFContext, BitstreamFilterDeleter>;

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

// A packet holding its own copy of the given bytes; null when memory runs out.
PacketPointer makePacketCopy(const void* data, int size);

// An open decoder of the stream, on one thread; null when there is none or it fails.
// beforeOpening, when given, sets what the decoder takes in only as it opens.
CodecContextPointer openDecoder(const AVCodecParameters& parameters,
                                void (*beforeOpening)(AVCodecContext*) = nullptr);
