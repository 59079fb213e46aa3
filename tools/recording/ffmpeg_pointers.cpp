/*
 * Builds filled packets and opened decoders, each held by an owning pointer from its allocation
 * on, so that an early return frees what exists so far.
 */
#include "recording/ffmpeg_pointers.h"

#include <cstring>

namespace plugin_host {

PacketPointer makePacketCopy(const void* data, int size) {
    PacketPointer packet(av_packet_alloc());
    if (!packet || size < 0 || av_new_packet(packet.get(), size) < 0) {
        return nullptr;
    }
    // A size of 0 gives an empty packet and leaves data unread.
    if (size > 0) {
        std::memcpy(packet->data, data, static_cast<std::size_t>(size));
    }
    return packet;
}

CodecContextPointer openDecoder(const AVCodecParameters& parameters,
                                void (*beforeOpening)(AVCodecContext*)) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) {
        return nullptr;
    }
    CodecContextPointer decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), &parameters) < 0) {
        return nullptr;
    }
    // One thread adds no delay of its own.
    decoder->thread_count = 1;
    // After the parameters are copied, which could overwrite its settings, and before
    // avcodec_open2, which reads them.
    if (beforeOpening) {
        beforeOpening(decoder.get());
    }
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    return decoder;
}

}  // namespace plugin_host
