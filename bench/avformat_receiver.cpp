// The bare libavformat loop, built the plain way: an AVIOContext whose read callback is
// one recv per datagram, the demuxer probing the container itself, then av_read_frame
// and unref until the stream goes quiet. It has the plug-in's buffers and nothing of its
// packet handling, so it is the reference the plug-in's own overhead is measured against.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "command_line.h"
#include "ffmpeg_deleters.h"
#include "multicast_socket.h"
#include "receiver_loop.h"

namespace {

// The plug-in's I/O context buffer, in bytes.
constexpr int kPluginIoBufferBytes = 32768;

// Handed to libavformat as the opaque pointer, so this object, the socket and the clock must
// outlive the I/O context. The counters also include datagrams read while probing.
struct Source {
    bench::MulticastSocket* socket;
    bench::IdleClock* clock;
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0;
};

// Hands libavformat one datagram per call, normally fewer bytes than size, which a read callback
// may do. A receive that brings nothing is retried until the clock expires, so a quiet spell
// shorter than the timeout is not seen by the demuxer.
int readDatagram(void* opaque, std::uint8_t* buffer, int size) {
    Source* source = static_cast<Source*>(opaque);
    while (!source->clock->expired()) {
        const int got = source->socket->receive(buffer, size);
        if (got > 0) {
            ++source->datagrams;
            source->bytes += static_cast<std::uint64_t>(got);
            source->clock->datagramArrived();
            return got;
        }
    }
    // End of file is what ends av_read_frame; a return of 0 is not a valid end for a read
    // callback.
    return AVERROR_EOF;
}

struct Counts {
    std::uint64_t video = 0;
    std::uint64_t audio = 0;
    std::uint64_t other = 0;
    std::uint64_t payloadBytes = 0;
};

// Sorts a packet by its stream's codec type; only video packets go to the delivery log.
void count(const AVFormatContext& input, const AVPacket& packet, Counts* counts,
           bench::DeliveryLog* log) {
    counts->payloadBytes += static_cast<std::uint64_t>(packet.size);
    // Checked before streams is indexed: with two streams, index 2 counts as other, though its
    // bytes are already in payloadBytes.
    if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= input.nb_streams) {
        ++counts->other;
        return;
    }
    switch (input.streams[packet.stream_index]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++counts->video;
            log->videoPacketLeft();
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++counts->audio;
            break;
        default:
            ++counts->other;
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::CommandLine line(argc, argv);
    bench::ReceiverOptions options;
    const bool addressGood = bench::readReceiverOptions(line, &options);
    // Each accessor removes what it matches, so every option must be read before leftover() is
    // tested below.
    const int ioBuffer = static_cast<int>(line.number("--io-buffer", kPluginIoBufferBytes));
    const std::string deliveryLogPath = line.text("--delivery-log", "");
    if (!addressGood || !line.leftover().empty()) {
        std::fprintf(stderr,
                     "usage: avformat_receiver --url udp://GROUP:PORT [--socket-buffer BYTES] "
                     "[--io-buffer BYTES] [--delivery-log FILE]\n");
        return 2;
    }
    bench::stopOnSignals();
    av_log_set_level(AV_LOG_ERROR);
    bench::MulticastSocket socket(options.group, options.port, options.socketBuffer,
                                  bench::kReceiveTimeoutMs);
    if (!socket.isOpen()) {
        std::fprintf(stderr, "avformat_receiver: %s\n", socket.error().c_str());
        return 1;
    }
    bench::IdleClock clock(options.startTimeout, options.idleTimeout);
    Source source{&socket, &clock};

    // Must come from av_malloc, because libavformat may free and replace the buffer, for example
    // while probing.
    ffmpeg::BufferPointer buffer(
        static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(ioBuffer))));
    if (!buffer) {
        return 1;
    }
    // The 0 makes the context read-only, and the null callbacks leave it without writing or
    // seeking. The buffer stays with its pointer until this succeeds, so a failure still frees it.
    ffmpeg::IoContextPointer io(
        avio_alloc_context(buffer.get(), ioBuffer, 0, &source, readDatagram, nullptr, nullptr));
    if (!io) {
        return 1;
    }
    buffer.release();  // the I/O context owns it now
    // Datagrams cannot be read again, so demuxers must work strictly forwards.
    io->seekable = 0;
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened) {
        return 1;
    }
    // Set before opening: with no URL and no format given, libavformat reads through pb and probes
    // the container from those bytes.
    opened->pb = io.get();
    // Keeps closing the input from closing pb as well, which io still owns.
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context itself when it fails.
    if (avformat_open_input(&opened, nullptr, nullptr, nullptr) < 0) {
        std::fprintf(stderr, "avformat_receiver: no input recognised\n");
        return 1;
    }
    // Declared after io and so destroyed before it: the input is closed while its pb still exists.
    ffmpeg::InputContextPointer input(opened);
    // Packets read here are queued inside the input and returned by av_read_frame later, so the
    // counts include them.
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        std::fprintf(stderr, "avformat_receiver: no stream information\n");
        return 1;
    }
    ffmpeg::PacketPointer packet(av_packet_alloc());
    Counts counts;
    bench::DeliveryLog log;
    // Any negative result ends the loop, a read error as well as the end of the stream.
    while (packet && av_read_frame(input.get(), packet.get()) >= 0) {
        count(*input, *packet, &counts, &log);
        // av_read_frame does not release the previous payload, so each packet is unreferenced
        // before the next read.
        av_packet_unref(packet.get());
    }
    // An empty path means no log was asked for. A failed write exits before the result line is
    // printed.
    if (!deliveryLogPath.empty() && !bench::writeDeliveryLogs(deliveryLogPath, {&log})) {
        std::fprintf(stderr, "avformat_receiver: cannot write %s\n", deliveryLogPath.c_str());
        return 1;
    }
    // bytes counts what the callback delivered, payload_bytes what the demuxer returned, so
    // container overhead appears only in the first.
    std::printf(
        "{\"receiver\": \"avformat\", \"socket_buffer\": %d, \"datagrams\": %llu, "
        "\"bytes\": %llu, \"video_frames\": %llu, \"audio_frames\": %llu, "
        "\"other_packets\": %llu, \"payload_bytes\": %llu}\n",
        socket.grantedReceiveBuffer(), static_cast<unsigned long long>(source.datagrams),
        static_cast<unsigned long long>(source.bytes),
        static_cast<unsigned long long>(counts.video),
        static_cast<unsigned long long>(counts.audio),
        static_cast<unsigned long long>(counts.other),
        static_cast<unsigned long long>(counts.payloadBytes));
    return 0;
}
