/*
 * Works out a stream's codec parameters by decoding its first packet. The codec type, id and
 * extradata go in first, because the decoder is opened from these same parameters. Video that came
 * without extradata then has its parameter sets taken out of the packet itself, and decoding adds
 * the picture size or the sample format. These last two stages give up silently when they fail, so
 * a result that is not null may still be partly empty.
 */
#include "recording/stream_parameters.h"

#include <cstring>

#include "ffmpeg_compat.h"

namespace plugin_host {

namespace {

// Replaces the extradata with a copy that the parameters own. The size is cleared together with
// the pointer, so a failed allocation leaves null and 0 rather than a stale length.
bool setExtradata(AVCodecParameters* parameters, const std::uint8_t* data, std::size_t size) {
    av_freep(&parameters->extradata);
    parameters->extradata_size = 0;
    if (size == 0) {
        return true;
    }
    // Bitstream readers in libavcodec may read past the end of the data, hence the zeroed padding.
    // It is not counted in extradata_size: 40 bytes of data are stored as 40 plus the padding,
    // with a size of 40.
    parameters->extradata =
        static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) {
        return false;
    }
    std::memcpy(parameters->extradata, data, size);
    parameters->extradata_size = static_cast<int>(size);
    return true;
}

// In-band parameter sets (SPS/PPS and the like) become the stream's global header, which
// containers such as Matroska need.
void extractInBandExtradata(AVCodecParameters* parameters, const AVPacket& packet) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name("extract_extradata");
    AVBSFContext* rawContext = nullptr;
    if (!filter || av_bsf_alloc(filter, &rawContext) < 0) {
        return;
    }
    BitstreamFilterPointer context(rawContext);
    // The filter takes over the reference it is sent, so it gets one of its own and the caller's
    // packet stays usable. The emptied packet then receives the filter's output.
    PacketPointer copy(av_packet_alloc());
    if (!copy || avcodec_parameters_copy(context->par_in, parameters) < 0 ||
        av_bsf_init(context.get()) < 0 || av_packet_ref(copy.get(), &packet) < 0 ||
        av_bsf_send_packet(context.get(), copy.get()) < 0 ||
        av_bsf_receive_packet(context.get(), copy.get()) < 0) {
        return;
    }
    // The side data belongs to the packet copy and goes away with it, so it has to be duplicated
    // before this function returns.
    ffmpeg_compat::SideDataSize size = 0;
    const std::uint8_t* data =
        av_packet_get_side_data(copy.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (data && size > 0) {
        setExtradata(parameters, data, static_cast<std::size_t>(size));
    }
}

void copyDecodedFormat(const AVCodecContext& decoder, AVCodecParameters* parameters) {
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        parameters->width = decoder.width;
        parameters->height = decoder.height;
        parameters->format = decoder.pix_fmt;
        parameters->sample_aspect_ratio = decoder.sample_aspect_ratio;
    } else {
        parameters->sample_rate = decoder.sample_rate;
        parameters->format = decoder.sample_fmt;
        parameters->frame_size = decoder.frame_size;
        ffmpeg_compat::copyChannelLayout(decoder, parameters);
    }
}

// Decodes one packet; the decoder then knows the stream's format.
void decodeFormat(AVCodecParameters* parameters, const AVPacket& packet) {
    CodecContextPointer decoder = openDecoder(*parameters);
    PacketPointer copy(av_packet_alloc());
    FramePointer frame(av_frame_alloc());
    if (!decoder || !copy || !frame || av_packet_ref(copy.get(), &packet) < 0 ||
        avcodec_send_packet(decoder.get(), copy.get()) < 0) {
        return;
    }
    // A null packet starts draining. Without it, a decoder that delays its output would wait for
    // more input and never give out the one frame.
    avcodec_send_packet(decoder.get(), nullptr);
    if (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
        copyDecodedFormat(*decoder, parameters);
    }
}

}  // namespace

CodecParametersPointer probeStreamParameters(AVCodecID codecId, AVMediaType type,
                                             const std::vector<std::uint8_t>& extradata,
                                             const AVPacket& firstPacket) {
    if (codecId == AV_CODEC_ID_NONE) {
        return nullptr;
    }
    CodecParametersPointer parameters(avcodec_parameters_alloc());
    if (!parameters) {
        return nullptr;
    }
    parameters->codec_type = type;
    parameters->codec_id = codecId;
    if (!setExtradata(parameters.get(), extradata.data(), extradata.size())) {
        return nullptr;
    }
    // Must come before decodeFormat, whose decoder then opens with the parameter sets already in
    // place. Extradata from the caller takes precedence over what the packet carries.
    if (type == AVMEDIA_TYPE_VIDEO && extradata.empty()) {
        extractInBandExtradata(parameters.get(), firstPacket);
    }
    decodeFormat(parameters.get(), firstPacket);
    return parameters;
}

}  // namespace plugin_host
