/*
 * Counts the packets and payload bytes of a media file by reading it once with libavformat. A file
 * that cannot be opened or probed gives empty maps, the same as one without countable packets.
 */
#include "file_contents.h"

#include "ffmpeg_deleters.h"

namespace test_support {

FileContents demuxFile(const std::string& path) {
    FileContents contents;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        return contents;
    }
    const ffmpeg::InputContextPointer context(opened);
    const ffmpeg::PacketPointer packet(av_packet_alloc());
    if (!packet || avformat_find_stream_info(context.get(), nullptr) < 0) {
        return contents;
    }
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        // Packets without data or without both timestamps are left out, so a stream that has only
        // such packets gets no entry in the maps.
        if (packet->size > 0 && (packet->dts != AV_NOPTS_VALUE || packet->pts != AV_NOPTS_VALUE)) {
            ++contents.packetsPerMediaType[stream->codecpar->codec_type];
            ++contents.packetsPerStream[packet->stream_index];
            contents.bytesPerStream[packet->stream_index] += packet->size;
        }
        av_packet_unref(packet.get());
    }
    return contents;
}

}  // namespace test_support
