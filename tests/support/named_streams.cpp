/*
 * Builds the test streams by name, each from a list of ffmpeg arguments handed to makeTestFile,
 * and some by then changing the bytes of a finished stream. The lists are put together from shared
 * parts: inputs first, then codecs, then the container. Files are kept by name, so new arguments
 * need a new file name or a clean build tree. The shared parts are built during static
 * initialisation, so these functions must not be called from another source file's static
 * initialisers.
 */
#include "named_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "test_streams.h"
#include "transport_stream.h"

namespace test_support {

namespace {

// Both shared inputs last 3 s, which makes 75 pictures; a stream that needs another length uses
// videoSource and audioSource.
const std::vector<std::string> kVideoSource = {"-f", "lavfi", "-i",
                                               "testsrc=size=320x240:rate=25:duration=3"};
const std::vector<std::string> kAudioSource = {"-f", "lavfi", "-i",
                                               "sine=frequency=440:sample_rate=48000:duration=3"};

// Keeps the order of the parts, which matters: ffmpeg applies an option to the next input or
// output named after it.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<std::string> videoSource(int seconds) {
    return {"-f", "lavfi", "-i",
            "testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds)};
}

std::vector<std::string> audioSource(int seconds) {
    return {"-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)};
}

// A key frame comes once a second, 25 pictures at 25 frames/s. testsrc makes RGB pictures, for
// which libx264 would choose 4:4:4 if the pixel format were not given.
const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset",  "ultrafast",
                                        "-g",   "25",      "-pix_fmt", "yuv420p"};
const std::vector<std::string> kAac = {"-c:a", "aac", "-b:a", "64k"};
const std::vector<std::string> kMpeg2 = {"-c:v", "mpeg2video", "-g", "12"};
const std::vector<std::string> kMp2 = {"-c:a", "mp2", "-b:a", "128k"};
// Constant rate: the muxer pads the stream with null packets to this rate.
const std::vector<std::string> kConstantMuxRate = {"-muxrate", "4000k"};
const std::vector<std::string> kTransportStream = {"-f", "mpegts"};
// The PIDs that the ffmpeg command gives a program's first stream, and a free one.
constexpr int kFirstStreamPid = 0x100;
// Must stay clear of the PIDs that ffmpeg counts up from 0x100 for its own streams.
constexpr int kFreePid = 0x300;

std::string subtitleFile() {
    const std::string directory = binaryDir() + "/test-streams";
    ::mkdir(directory.c_str(), 0755);
    const std::string path = directory + "/cues.srt";
    const std::string partial = path + "." + std::to_string(::getpid());
    // The temporary stream closes the file at the end of this statement, so the rename below
    // publishes complete text. Both cues end within the 3 s of the shared inputs.
    std::ofstream(partial) << "1\n00:00:00,500 --> 00:00:01,500\nfirst\n\n"
                              "2\n00:00:01,600 --> 00:00:02,500\nsecond\n\n";
    std::rename(partial.c_str(), path.c_str());
    return path;
}

}  // namespace

// Uses the veryfast preset, which keeps the B-frames that ultrafast turns off, so decoding and
// presentation times differ here. silentStreamsStream builds on this file.
std::string h264AacStream() {
    return makeTestFile("ingest-h264-aac.ts",
                        joined({kVideoSource,
                                kAudioSource,
                                {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt",
                                 "yuv420p", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"}}));
}

std::string constantRateH264AacStream() {
    // Equal minimum, maximum and target rates with a buffer of one second hold the video itself at
    // a constant rate. Its 3700k and the 64k of audio stay below the 4000k of the muxer, which
    // leaves 236k for packet headers, tables and null packets; a higher video rate could overrun
    // it.
    const std::vector<std::string> kConstantVideoRate = {"-x264-params", "nal-hrd=cbr:force-cfr=1",
                                                         "-b:v",         "3700k",
                                                         "-minrate",     "3700k",
                                                         "-maxrate",     "3700k",
                                                         "-bufsize",     "3700k"};
    return makeTestFile("ingest-h264-aac-constant-rate.ts",
                        joined({kVideoSource, kAudioSource, kH264, kConstantVideoRate, kAac,
                                kConstantMuxRate, kTransportStream}));
}

std::string constantRateMpeg2Mp2Stream() {
    // Video at 2000k and audio at 128k fill little more than half of the 4000k, so a large share
    // of this stream is null packets.
    return makeTestFile("ingest-mpeg2-mp2-constant-rate.ts", joined({kVideoSource,
                                                                     kAudioSource,
                                                                     kMpeg2,
                                                                     {"-b:v", "2000k"},
                                                                     kMp2,
                                                                     kConstantMuxRate,
                                                                     kTransportStream}));
}

std::string mpeg2Mp2Stream() {
    return makeTestFile("ingest-mpeg2-mp2.ts",
                        joined({kVideoSource, kAudioSource, kMpeg2, kMp2, kTransportStream}));
}

std::string videoOnlyStream() {
    return makeTestFile(
        "ingest-video-only.ts",
        joined({kVideoSource,
                {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-f", "mpegts"}}));
}

// x265 prints its own log to stderr, which the log-level parameter limits to errors.
std::string hevcAacStream() {
    return makeTestFile("ingest-hevc-aac.ts",
                        joined({kVideoSource,
                                kAudioSource,
                                {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                 "log-level=error", "-g", "25", "-c:a", "aac", "-f", "mpegts"}}));
}

// A bare elementary stream: there is no container to carry timestamps. Its 50 pictures have a key
// frame every 10.
std::string rawH264Stream() {
    return makeTestFile(
        "ingest-raw.h264",
        joined({{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"},
                {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-f", "h264"}}));
}

// The inputs are 0 for video, 1 for audio and 2 for subtitles. The maps order the output as audio,
// video at 320x240, subtitles, then the same video again, which -s:v:1 shrinks to 160x120, as it
// counts output video streams from 0.
std::string unusualOrderStream() {
    // The second video stream is smaller, so that the two can be told apart by their bytes.
    return makeTestFile(
        "ingest-unusual-order.mkv",
        joined({kVideoSource,
                kAudioSource,
                {"-i", subtitleFile()},
                {"-map", "1:a",     "-map",    "0:v",       "-map", "2:s",      "-map",   "0:v",
                 "-c:v", "libx264", "-preset", "ultrafast", "-g",   "25",       "-s:v:1", "160x120",
                 "-c:a", "aac",     "-c:s",    "srt",       "-f",   "matroska", "-live",  "1"}}));
}

// A key frame every 5 pictures, 0.2 s apart, gives a reader many places to start within 2 s.
std::string smallH264Stream() {
    return makeTestFile("faults-small-h264.ts",
                        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v",
                         "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "5", "-f", "mpegts"});
}

// Three settings keep the pictures large: noise that changes with each picture compresses badly,
// -g 1 codes every picture on its own, and a fixed quantiser leaves the size free to grow.
std::string largeFrameStream() {
    return makeTestFile(
        "faults-large-frames.ts",
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-vf",
         "noise=alls=60:allf=t", "-c:v", "mpeg2video", "-q:v", "4", "-g", "1", "-f", "mpegts"});
}

std::string flvStream() {
    return makeTestFile("faults-h264.flv",
                        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v",
                         "libx264", "-preset", "ultrafast", "-g", "5", "-f", "flv"});
}

// Made in two steps: ffmpeg writes the plain stream, then withPrivateDataStream works on its
// bytes, as the ffmpeg arguments here have no data input to map.
std::string h264AacMetadataStream() {
    const std::string plain =
        makeTestFile("live-h264-aac.ts",
                     joined({videoSource(kLiveStreamSeconds), audioSource(kLiveStreamSeconds),
                             kH264, kAac, kTransportStream}));
    return makeDerivedTestFile("live-h264-aac-metadata.ts", plain, [](const Bytes& stream) {
        return withPrivateDataStream(stream, kFreePid, kFirstStreamPid);
    });
}

std::string h264G711Stream(int megabitsPerSecond) {
    // The rate goes into both the encoder options and the file name, so each rate has its own
    // file: 8 gives live-h264-g711-8M.ts, with about 40000 bytes per picture at 25 frames/s. The
    // audio is sampled at 8000 Hz, the rate of G.711.
    const std::string rate = std::to_string(megabitsPerSecond) + "M";
    // Noise, so that even small pictures need the bit rate.
    return makeTestFile(
        "live-h264-g711-" + rate + ".ts",
        joined(
            {{"-f", "lavfi", "-i",
              "testsrc=size=640x360:rate=25:duration=" + std::to_string(kLiveStreamSeconds)},
             {"-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=8000:duration=" + std::to_string(kLiveStreamSeconds)},
             {"-vf", "noise=alls=30:allf=t"},
             kH264,
             {"-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", rate},
             {"-c:a", "pcm_mulaw"},
             kTransportStream}));
}

std::string aacOnlyStream() {
    return makeTestFile("ingest-aac-only.ts", joined({kAudioSource, kAac, kTransportStream}));
}

std::string mpeg4AacStream() {
    return makeTestFile(
        "ingest-mpeg4-aac.ts",
        joined(
            {kVideoSource, kAudioSource, {"-c:v", "mpeg4", "-g", "25"}, kAac, kTransportStream}));
}

// The offset applies only to the input that follows it, so it must stand right before the audio.
// That shifts 3 s of sound to the second half of 6 s of video, and both end together.
std::string lateAudioStream() {
    return makeTestFile(
        "ingest-late-audio.ts",
        joined(
            {videoSource(6), {"-itsoffset", "3"}, audioSource(3), kH264, kAac, kTransportStream}));
}

std::string silentStreamsStream(int count) {
    // The count is part of the file name, so streams made with different counts do not replace
    // each other.
    return makeDerivedTestFile("ingest-silent-streams-" + std::to_string(count) + ".ts",
                               h264AacStream(), [count](const Bytes& stream) {
                                   return withSilentStreams(stream, count, kPrivateDataStreamType);
                               });
}

// Starts from the video-only stream, so that no audio packets are there to begin with.
std::string unsentAudioStream() {
    constexpr std::uint8_t kAacStreamType = 0x0F;
    return makeDerivedTestFile(
        "ingest-unsent-audio.ts", videoOnlyStream(),
        [](const Bytes& stream) { return withSilentStreams(stream, 1, kAacStreamType); });
}

// Mapping the inputs in order makes output streams 0 and 1 the first program and 2 and 3 the
// second, which is what the st numbers refer to. A change of the maps must change those too. The
// second program has smaller pictures, a higher tone and another sample rate, so the two can be
// told apart.
std::string twoProgramStream() {
    return makeTestFile(
        "ingest-two-programs.ts",
        joined({kVideoSource,
                kAudioSource,
                {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3"},
                {"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=3"},
                {"-map", "0", "-map", "1", "-map", "2", "-map", "3"},
                kH264,
                kAac,
                {"-program", "program_num=1:st=0:st=1", "-program", "program_num=2:st=2:st=3"},
                kTransportStream}));
}

}  // namespace test_support
