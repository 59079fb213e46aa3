#pragma once

// What differs between the FFmpeg versions this code builds with, from 3.1 (libavformat
// 57.41) to 7.1 (libavformat 61): the only place that tests FFmpeg's version numbers.
// Header-only and dependent on FFmpeg alone, for the plug-in, the host's utilities,
// plugin-host and the tests alike.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
// From 5.0 on, avcodec.h no longer brings the bitstream filters' header along.
#if LIBAVCODEC_VERSION_MAJOR >= 59
#include <libavcodec/bsf.h>
#endif
}

// 3.1 brought the codec parameters, the send/receive decoding API and the bitstream
// filter contexts that the code is written against.
#if LIBAVFORMAT_VERSION_INT < AV_VERSION_INT(57, 41, 100) || \
    LIBAVCODEC_VERSION_INT < AV_VERSION_INT(57, 48, 101)
#error "FFmpeg 3.1 or later is needed"
#endif

// Channel layouts became one AVChannelLayout (ch_layout) in 5.1; 7.0 removed the old
// channels and channel_layout fields.
#define GMP_FFMPEG_CHANNEL_LAYOUT_STRUCT (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(59, 24, 100))

namespace ffmpeg_compat {

// Before 4.0, FFmpeg knew none of its own demuxers, muxers, decoders and protocols until
// they were registered; since then they always are. Thread-safe, and cheap after the
// first call.
inline void registerComponents() {
#if LIBAVFORMAT_VERSION_INT < AV_VERSION_INT(58, 9, 100) || \
    LIBAVCODEC_VERSION_INT < AV_VERSION_INT(58, 10, 100)
    static const bool registered = [] {
        avcodec_register_all();
        av_register_all();
        return true;
    }();
    static_cast<void>(registered);
#endif
}

// The transport stream demuxer reads the start of a stream to find the packet size and
// the programs, then goes back over it. On an input that cannot seek, FFmpeg 4.3 cannot go
// back when RTP headers between the packets made it read further than it kept ("Unable to
// seek back to the start"), and the frames in those bytes are lost; 5.1 and 7.1 keep them.
constexpr bool kTransportStreamOpenKeepsWhatItReadsTwice = LIBAVFORMAT_VERSION_MAJOR >= 59;

// A demuxer, as probing functions hand it out: constant from 5.0 on.
#if LIBAVFORMAT_VERSION_MAJOR >= 59
using InputFormat = const AVInputFormat;
#else
using InputFormat = AVInputFormat;
#endif

// The size that av_packet_get_side_data reports: std::size_t from 5.0 on.
#if LIBAVCODEC_VERSION_MAJOR >= 59
using SideDataSize = std::size_t;
#else
using SideDataSize = int;
#endif

// Frees an I/O context made by avio_alloc_context (not its buffer) and clears the pointer.
inline void freeIoContext(AVIOContext** context) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(57, 80, 100)
    avio_context_free(context);
#else
    av_freep(context);
#endif
}

inline int channelCount(const AVCodecParameters& parameters) {
#if GMP_FFMPEG_CHANNEL_LAYOUT_STRUCT
    return parameters.ch_layout.nb_channels;
#else
    return parameters.channels;
#endif
}

inline int channelCount(const AVFrame& frame) {
#if GMP_FFMPEG_CHANNEL_LAYOUT_STRUCT
    return frame.ch_layout.nb_channels;
#else
    return frame.channels;
#endif
}

// The speaker positions as a mask of AV_CH_* bits; 0 when the layout is not given by
// speaker positions.
inline std::uint64_t channelMask(const AVCodecParameters& parameters) {
#if GMP_FFMPEG_CHANNEL_LAYOUT_STRUCT
    return parameters.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters.ch_layout.u.mask : 0;
#else
    return parameters.channel_layout;
#endif
}

// The layout of the given speaker positions.
inline void setChannelMask(AVCodecParameters* parameters, std::uint64_t mask) {
#if GMP_FFMPEG_CHANNEL_LAYOUT_STRUCT
    av_channel_layout_uninit(&parameters->ch_layout);
    av_channel_layout_from_mask(&parameters->ch_layout, mask);
#else
    parameters->channel_layout = mask;
    parameters->channels = av_get_channel_layout_nb_channels(mask);
#endif
}

// The usual layout of so many channels.
inline void setDefaultChannelLayout(AVCodecParameters* parameters, int channels) {
#if GMP_FFMPEG_CHANNEL_LAYOUT_STRUCT
    av_channel_layout_uninit(&parameters->ch_layout);
    av_channel_layout_default(&parameters->ch_layout, channels);
#else
    parameters->channels = channels;
    parameters->channel_layout =
        static_cast<std::uint64_t>(av_get_default_channel_layout(channels));
#endif
}

// The layout that a decoder found, taken into the stream's parameters.
inline void copyChannelLayout(const AVCodecContext& decoder, AVCodecParameters* parameters) {
#if GMP_FFMPEG_CHANNEL_LAYOUT_STRUCT
    av_channel_layout_uninit(&parameters->ch_layout);
    av_channel_layout_copy(&parameters->ch_layout, &decoder.ch_layout);
#else
    parameters->channels = decoder.channels;
    parameters->channel_layout = decoder.channel_layout;
#endif
}

}  // namespace ffmpeg_compat
