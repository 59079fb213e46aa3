/*
 * Checks how a finished probe run is turned into an exit code and a message, and how the codes of
 * several runs are combined. Small builders make reports that can be nested, such as a recorded
 * report around an opened one, and a table of cases passes them to probeExitOf. A last test ranks
 * the codes pairwise through worseExitCode.
 */
#include <gtest/gtest.h>

#include <string>

#include "probe/probe_exit.h"

namespace plugin_host {
namespace {

// Ten packets make the channel one that delivered data; the other counters keep their defaults.
ChannelSummary channel(ulocip::DataPacketType type, ulocip::CompressionType codec) {
    ChannelSummary summary;
    summary.counters.type = type;
    summary.counters.codec = codec;
    summary.counters.packets = 10;
    return summary;
}

// An empty messagePart matches whatever the message is, since find returns 0 for an empty text.
// Such cases check the code only.
struct ExitCase {
    const char* name;
    ProbeReport report;
    const char* setupError;
    bool audioAsked;
    int code;
    const char* messagePart;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const ExitCase& exitCase, std::ostream* out) {
    *out << exitCase.name;
}

ProbeReport opened(std::vector<ChannelSummary> channels) {
    ProbeReport report;
    report.opens = 1;
    report.end = ProbeEnd::StreamEnded;
    report.channels = std::move(channels);
    return report;
}

// Describes an audio stream without adding a channel, as when audio is listed but no packet of it
// arrived.
ProbeReport withAudioFormat(ProbeReport report) {
    ulocip::AudioFormat format{};
    format.codec = ulocip::CODEC_AAC;
    format.channels = 2;
    report.audioFormat = format;
    return report;
}

// An empty error stands for a recording that went well; the cases below pass a reason for failure.
ProbeReport recorded(ProbeReport report, const char* error) {
    report.recording = RecordingReport{"out.mkv", {}, 0, error};
    return report;
}

const ChannelSummary kH264 = channel(ulocip::DATA_PACKET_VIDEO, ulocip::CODEC_H264);
// CODEC_NONE on a video channel stands for video in a codec the host has no name for.
const ChannelSummary kHevc = channel(ulocip::DATA_PACKET_VIDEO, ulocip::CODEC_NONE);
const ChannelSummary kAac = channel(ulocip::DATA_PACKET_AUDIO, ulocip::CODEC_AAC);

class ProbeExit : public testing::TestWithParam<ExitCase> {};

// The worst of what went wrong decides the code; the message says what to do about it.
TEST_P(ProbeExit, TakesTheWorstAndSaysWhy) {
    const ExitCase& exitCase = GetParam();
    const ExitStatus exit = probeExitOf(exitCase.report, exitCase.setupError, exitCase.audioAsked);
    EXPECT_EQ(exit.code, exitCase.code);
    EXPECT_NE(exit.message.find(exitCase.messagePart), std::string::npos) << exit.message;
}

// Two pairs differ in one thing only. The NoPacket cases share a report and change audioAsked,
// which changes the message but not the code. The kHevc cases show that one video channel with a
// host codec is enough for success.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeExit,
    testing::Values(
        ExitCase{"Success", opened({kH264, kAac}), "", true, kExitSuccess, ""},
        ExitCase{"AudioOnlyIsNoFault", opened({kAac}), "", true, kExitSuccess, ""},
        ExitCase{"SetupError", ProbeReport{}, "no encoder 0", false, kExitNoStream, "no encoder 0"},
        ExitCase{"NoPacketWithoutAudio", withAudioFormat(opened({})), "", false, kExitNoStream,
                 "only --audio receives"},
        ExitCase{"NoPacketWithAudioAsked", withAudioFormat(opened({})), "", true, kExitNoStream,
                 "delivered no video or audio packet"},
        ExitCase{"VideoWithoutHostCodec", opened({kHevc, kAac}), "", true, kExitNoHostCodec,
                 "no codec the host knows"},
        ExitCase{"OneVideoWithAHostCodecIsEnough", opened({kHevc, kH264}), "", false, kExitSuccess,
                 ""},
        ExitCase{"RecordingFailed", recorded(opened({kH264}), "disk full"), "", false,
                 kExitRecordingFailed, "disk full"},
        ExitCase{"NoHostCodecOutranksTheRecording", recorded(opened({kHevc}), "no stream"), "",
                 false, kExitNoHostCodec, "the recording holds no video"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Scripts that read many cameras take the run's code as the worst of theirs.
TEST(ExitCodes, RankFromAShownCameraToNoPlugin) {
    // Listed from best to worst; the loops take this order as the expected ranking.
    const int ranked[] = {kExitSuccess,  kExitRecordingFailed, kExitNoHostCodec,
                          kExitNoStream, kExitBadInput,        kExitNoPlugin};
    for (std::size_t better = 0; better < std::size(ranked); ++better) {
        // Starting at better also covers a code paired with itself. The six codes give 21 pairs,
        // and each is tried in both argument orders.
        for (std::size_t worse = better; worse < std::size(ranked); ++worse) {
            EXPECT_EQ(worseExitCode(ranked[better], ranked[worse]), ranked[worse]);
            EXPECT_EQ(worseExitCode(ranked[worse], ranked[better]), ranked[worse]);
        }
    }
    EXPECT_STREQ(exitReasonName(kExitNoHostCodec), "no_host_codec");
}

}  // namespace
}  // namespace plugin_host
