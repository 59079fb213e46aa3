#include "file_contents.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace test_support {

FileContents demuxFile(const std::string& path) {
    FileContents contents;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        return contents;
    }
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(context, packet) >= 0) {
            const AVStream* stream = context->streams[packet->stream_index];
            if (packet->size > 0 &&
                (packet->dts != AV_NOPTS_VALUE || packet->pts != AV_NOPTS_VALUE)) {
                ++contents.packetsPerMediaType[stream->codecpar->codec_type];
                ++contents.packetsPerStream[packet->stream_index];
                contents.bytesPerStream[packet->stream_index] += packet->size;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return contents;
}

}  // namespace test_support
