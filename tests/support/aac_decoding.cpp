/*
 * Feeds AAC payloads one by one to a libavcodec decoder and collects the raw samples, with counts
 * of what came out. A failure during set-up returns a result whose opened is still false; a
 * failure at a later payload ends the loop and keeps what was decoded up to then. The sample rate
 * and channel count are those of the last frame.
 */
#include "aac_decoding.h"

#include <cstring>

#include "ffmpeg_compat.h"
#include "ffmpeg_deleters.h"

namespace test_support {

namespace {

void appendFrame(const AVFrame& frame, DecodedAudio* decoded) {
    ++decoded->frames;
    decoded->samples += frame.nb_samples;
    decoded->sampleRate = frame.sample_rate;
    decoded->channels = ffmpeg_compat::channelCount(frame);
    const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format));
    // Reads one plane per channel, so pcm holds a frame's channels one after another, not
    // interleaved: a stereo frame of 1024 four-byte samples adds 4096 bytes of the first channel,
    // then 4096 of the second.
    for (int channel = 0; channel < decoded->channels; ++channel) {
        const std::uint8_t* plane = frame.extended_data[channel];
        decoded->pcm.insert(decoded->pcm.end(), plane, plane + frame.nb_samples * bytesPerSample);
    }
}

}  // namespace

DecodedAudio decodeAac(const std::vector<std::uint8_t>& extradata,
                       const std::vector<std::vector<std::uint8_t>>& payloads) {
    DecodedAudio decoded;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    const ffmpeg::CodecContextPointer context(avcodec_alloc_context3(codec));
    const ffmpeg::PacketPointer packet(av_packet_alloc());
    const ffmpeg::FramePointer frame(av_frame_alloc());
    if (!codec || !context || !packet || !frame) {
        return decoded;
    }
    if (!extradata.empty()) {
        // The context frees its extradata itself, so the copy must come from FFmpeg's allocator,
        // with zeroed padding for bit readers that run past the end.
        context->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) {
            return decoded;
        }
        std::memcpy(context->extradata, extradata.data(), extradata.size());
        context->extradata_size = static_cast<int>(extradata.size());
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return decoded;
    }
    decoded.opened = true;
    for (const std::vector<std::uint8_t>& payload : payloads) {
        if (av_new_packet(packet.get(), static_cast<int>(payload.size())) < 0) {
            break;
        }
        std::memcpy(packet->data, payload.data(), payload.size());
        const int sent = avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0) {
            break;
        }
        // A payload may yield no frame or several, so the decoder is drained before the next one
        // is sent.
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            appendFrame(*frame, &decoded);
        }
    }
    return decoded;
}

}  // namespace test_support
