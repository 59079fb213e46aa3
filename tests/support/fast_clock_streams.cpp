/*
 * Makes test streams whose timestamps start at a chosen value and may run many times too fast, by
 * remuxing a stream of the ffmpeg command without encoding it again. The remux reads the whole
 * source into memory, finds its earliest timestamp, then writes each audio or video packet with
 * its times shifted and multiplied. The named streams at the end differ only in source, container
 * and clock. Their results are kept on disk by file name, so a changed clock needs a new name or a
 * clean build tree.
 */
#include "fast_clock_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "ffmpeg_deleters.h"
#include "test_streams.h"

namespace test_support {

namespace {

constexpr std::int64_t kTenHoursAt90kHz = 10LL * 3600 * 90000;
// The Matroska stream crosses the top this far into its 3 s.
constexpr std::int64_t kTopOfRangeCrossingMilliseconds = 1500;

// Returns false so that callers can report and leave in one statement. Only a negative code is
// turned into FFmpeg's error text; with 0 the reason stays empty.
bool failure(const char* what, const std::string& path, int code = 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = "";
    if (code < 0) {
        av_strerror(code, reason, sizeof reason);
    }
    std::fprintf(stderr, "remuxWithClock: %s %s %s\n", what, path.c_str(), reason);
    return false;
}

// The context stays open with the packets, because the remux still needs its streams' time bases
// and codec parameters. The packets are all held, as the earliest timestamp must be known before
// the first is written.
struct SourcePackets {
    ffmpeg::InputContextPointer context;
    std::vector<ffmpeg::PacketPointer> packets;
};

bool readSource(const std::string& path, SourcePackets* source) {
    AVFormatContext* rawContext = nullptr;
    int result = avformat_open_input(&rawContext, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        return failure("cannot open", path, result);
    }
    // Owned from here on, so that a failed probe or read also closes the input.
    source->context.reset(rawContext);
    result = avformat_find_stream_info(rawContext, nullptr);
    if (result < 0) {
        return failure("cannot probe", path, result);
    }
    for (;;) {
        ffmpeg::PacketPointer packet(av_packet_alloc());
        if (!packet) {
            return failure("out of memory reading", path);
        }
        if (av_read_frame(rawContext, packet.get()) < 0) {
            return true;
        }
        source->packets.push_back(std::move(packet));
    }
}

// The source's earliest decoding timestamp, in microseconds, which the camera clock starts at.
std::int64_t earliestMicroseconds(const SourcePackets& source) {
    std::int64_t earliest = INT64_MAX;
    for (const ffmpeg::PacketPointer& packet : source.packets) {
        // A packet without a decoding time counts by its presentation time. Streams may differ in
        // time base, so the values are compared in microseconds. Without a single timestamp the
        // result stays INT64_MAX, which rewritten() then never uses, as it returns such timestamps
        // unchanged.
        const std::int64_t timestamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (timestamp != AV_NOPTS_VALUE) {
            const AVRational timeBase = source.context->streams[packet->stream_index]->time_base;
            earliest = std::min(earliest, av_rescale_q(timestamp, timeBase, AV_TIME_BASE_Q));
        }
    }
    return earliest;
}

class ClockRewriter {
public:
    ClockRewriter(const CameraClock& clock, std::int64_t earliestUs)
        : m_clock(clock), m_earliestUs(earliestUs) {}

    void rewrite(AVPacket* packet, AVRational from, AVRational to) const {
        packet->dts = rewritten(packet->dts, from, to);
        packet->pts = rewritten(packet->pts, from, to);
        // Durations are stretched like the gaps between timestamps, so that a packet still ends
        // where the next begins. The byte position below belonged to the source file and is reset
        // to unknown.
        packet->duration = av_rescale_q(packet->duration, from, to) * m_clock.speedUp;
        packet->pos = -1;
    }

private:
    std::int64_t rewritten(std::int64_t timestamp, AVRational from, AVRational to) const {
        if (timestamp == AV_NOPTS_VALUE) {
            return timestamp;
        }
        // Rescaled as one difference, so that even steps stay even in a coarser time base.
        const std::int64_t sinceStart =
            av_rescale_q(timestamp - av_rescale_q(m_earliestUs, AV_TIME_BASE_Q, from), from, to);
        // The start is in the output's time base and is not multiplied. At 25 frames/s, a packet
        // one picture after the earliest is 3600 ticks of 90 kHz later: at speedUp 120000 it lands
        // 432000000 ticks after firstTimestamp, and in Matroska at normal speed 40 ms after it.
        return m_clock.firstTimestamp + sinceStart * m_clock.speedUp;
    }

    CameraClock m_clock;
    std::int64_t m_earliestUs;
};

bool isAudioOrVideo(const AVStream& stream) {
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO ||
           stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

// An H.264 and AAC stream in MPEG-TS of the ffmpeg command, made once per build tree.
std::string sourceStream(const std::string& fileName, const std::string& seconds) {
    // The frame counts in the header follow from these arguments: 25 frames/s give 75 pictures in
    // 3 s and 250 in 10 s. Without B-frames, pictures are decoded in the order they are shown.
    return makeTestFile(fileName,
                        {"-f",       "lavfi",
                         "-i",       "testsrc=size=160x120:rate=25:duration=" + seconds,
                         "-f",       "lavfi",
                         "-i",       "sine=frequency=440:sample_rate=48000:duration=" + seconds,
                         "-c:v",     "libx264",
                         "-preset",  "ultrafast",
                         "-bf",      "0",
                         "-g",       "25",
                         "-pix_fmt", "yuv420p",
                         "-c:a",     "aac",
                         "-b:a",     "64k",
                         "-f",       "mpegts"});
}

// Made once per build tree, under a private name and renamed, as makeTestFile does.
std::string remuxedOnce(const std::string& source, const std::string& fileName,
                        const char* formatName, const CameraClock& clock) {
    if (source.empty()) {
        return {};
    }
    const std::string directory = binaryDir() + "/test-streams";
    const std::string path = directory + "/" + fileName;
    struct stat info {};
    // An existing file is reused whatever clock is asked for; an empty one is made again.
    if (::stat(path.c_str(), &info) == 0 && info.st_size > 0) {
        return path;
    }
    // The process number keeps test programs that run at once from writing into the same partial
    // file, and the rename shows the others a finished file or none.
    const std::string partial =
        directory + "/partial-" + std::to_string(::getpid()) + "-" + fileName;
    if (!remuxWithClock(source, partial, formatName, clock) ||
        std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return {};
    }
    return path;
}

}  // namespace

bool remuxWithClock(const std::string& sourcePath, const std::string& outputPath,
                    const char* formatName, const CameraClock& clock) {
    SourcePackets source;
    if (!readSource(sourcePath, &source)) {
        return false;
    }
    AVFormatContext* rawOutput = nullptr;
    int result =
        avformat_alloc_output_context2(&rawOutput, nullptr, formatName, outputPath.c_str());
    if (result < 0 || !rawOutput) {
        return failure("cannot make a muxer for", outputPath, result);
    }
    rawOutput->pb = nullptr;
    ffmpeg::OutputContextPointer output(rawOutput);
    std::map<int, AVStream*> outputStreams;  // by source stream index
    for (unsigned index = 0; index < source.context->nb_streams; ++index) {
        const AVStream& from = *source.context->streams[index];
        if (!isAudioOrVideo(from)) {
            continue;
        }
        AVStream* to = avformat_new_stream(rawOutput, nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from.codecpar) < 0) {
            return failure("cannot add a stream to", outputPath);
        }
        // A tag belongs to the source's container and may be refused by another; 0 lets the muxer
        // choose its own.
        to->codecpar->codec_tag = 0;
        // Only a proposal: the muxer may replace it in avformat_write_header, so the packet loop
        // reads the time base again after the header is written.
        to->time_base = from.time_base;
        outputStreams[static_cast<int>(index)] = to;
    }
    result = avio_open(&rawOutput->pb, outputPath.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        return failure("cannot write", outputPath, result);
    }
    // Interleaved strictly by decoding time, however far apart the fast clock puts streams.
    rawOutput->max_interleave_delta = 0;
    result = avformat_write_header(rawOutput, nullptr);
    if (result < 0) {
        return failure("cannot start", outputPath, result);
    }
    const ClockRewriter rewriter(clock, earliestMicroseconds(source));
    for (ffmpeg::PacketPointer& packet : source.packets) {
        const auto found = outputStreams.find(packet->stream_index);
        if (found == outputStreams.end()) {
            continue;
        }
        // Must come before the stream index changes, as the source's time base is looked up by the
        // old index.
        rewriter.rewrite(packet.get(), source.context->streams[packet->stream_index]->time_base,
                         found->second->time_base);
        packet->stream_index = found->second->index;
        // Takes over the packet's data and leaves the packet blank, so the list cannot be written
        // twice.
        result = av_interleaved_write_frame(rawOutput, packet.get());
        if (result < 0) {
            return failure("cannot write a packet to", outputPath, result);
        }
    }
    result = av_write_trailer(rawOutput);
    return result >= 0 || failure("cannot finish", outputPath, result);
}

std::string fastClockSourceStream() {
    return sourceStream("fast-clock-source.ts", "3");
}

std::string tenSecondTsStream(std::int64_t firstTimestamp) {
    // The start is part of the name, so each one gets a file of its own: 0 gives
    // ten-seconds-from-0.ts.
    return remuxedOnce(sourceStream("ten-second-source.ts", "10"),
                       "ten-seconds-from-" + std::to_string(firstTimestamp) + ".ts", "mpegts",
                       {firstTimestamp, 1});
}

std::string wrappingTsStream() {
    // The source's 3 s are 270000 ticks, which become 32.4 billion: more than three times the 2^33
    // values of the counter.
    return remuxedOnce(fastClockSourceStream(), "fast-clock-wrapping.ts", "mpegts",
                       {kTenHoursAt90kHz, kWrappingSpeedUp});
}

std::string nearWrapTsStream() {
    return remuxedOnce(fastClockSourceStream(), "fast-clock-near-wrap.ts", "mpegts",
                       {kNearWrapFirstTimestamp, 1});
}

std::string topOfRangeMatroskaStream() {
    // The subtraction puts the crossing 1500 ms into the stream; later millisecond values no
    // longer fit in 64 bits once turned into microseconds.
    return remuxedOnce(fastClockSourceStream(), "fast-clock-top-of-range.mkv", "matroska",
                       {kTopOfRangeMilliseconds - kTopOfRangeCrossingMilliseconds, 1});
}

}  // namespace test_support
