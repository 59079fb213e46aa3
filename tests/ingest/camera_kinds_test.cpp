// Kinds of camera that once failed to open, or lost frames: each one opens on its video and
// audio, and every frame of them arrives with its timestamp.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "file_contents.h"
#include "generic_multicast_stream_reader.h"
#include "ingest_support.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "test_streams.h"

using namespace ingest_test;
using test_support::BackgroundSender;

namespace {

// One AAC frame of 1024 samples at 48 kHz, in microseconds: 21333 or 21334 once rounded.
constexpr double kAacFrameMicroseconds = 1024 * 1e6 / 48000;

struct CameraKind {
    const char* name;
    std::string (*make)();
    // Sent at the stream's own pace, as a camera sends it; otherwise all at once.
    bool live;
    ulocip::CompressionType audioCodec;  // CODEC_NONE: no audio the host can use
    int audioSampleRate;
    int audioChannels;
};

void PrintTo(const CameraKind& kind, std::ostream* out) {
    *out << kind.name;
}

// The stream spread evenly over its duration.
BackgroundSender::Options atItsOwnPace(const std::string& path) {
    const std::size_t datagrams =
        (test_support::readFile(path).size() + test_support::kDatagramSize - 1) /
        test_support::kDatagramSize;
    return repeated(1, unsigned(test_support::kLiveStreamSeconds * 1000000.0 / double(datagrams)));
}

class CameraKinds : public LiveStreamFixture, public ::testing::WithParamInterface<CameraKind> {};

TEST_P(CameraKinds, OpenOnVideoAndAudioAndDeliverEveryFrameWithItsTimestamp) {
    const CameraKind& kind = GetParam();
    const std::string path = kind.make();
    ASSERT_FALSE(path.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    ASSERT_TRUE(sendAndOpen(path, kind.live ? atItsOwnPace(path) : BackgroundSender::Options{}));
    reader.setAudioEnabled(true);
    int result = 0;
    const std::vector<Delivered> packets = readUntilFailure(reader, &result);
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_TRUE(sender->sentAll());

    std::map<ulocip::DataPacketType, std::vector<const Delivered*>> byType;
    for (const Delivered& packet : packets) {
        byType[packet.type].push_back(&packet);
    }
    EXPECT_EQ(byType.count(ulocip::DATA_PACKET_OTHER), 0u);
    const auto countOf = [&file](AVMediaType type) {
        const auto found = file.packetsPerMediaType.find(type);
        return found == file.packetsPerMediaType.end() ? 0 : found->second;
    };
    const bool hasAudio = kind.audioCodec != ulocip::CODEC_NONE;
    EXPECT_EQ(int(byType[ulocip::DATA_PACKET_VIDEO].size()), countOf(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(int(byType[ulocip::DATA_PACKET_AUDIO].size()),
              hasAudio ? countOf(AVMEDIA_TYPE_AUDIO) : 0);

    const ulocip::AudioFormat format = reader.audioFormat();
    EXPECT_EQ(format.codec, kind.audioCodec);
    EXPECT_EQ(format.sampleRate, kind.audioSampleRate);
    EXPECT_EQ(format.channels, kind.audioChannels);
    if (kind.audioCodec != ulocip::CODEC_AAC) {
        return;
    }
    // Frames without a timestamp of their own (all but the first of a PES) follow on from
    // the frame before them.
    const auto& audio = byType[ulocip::DATA_PACKET_AUDIO];
    for (std::size_t i = 1; i < audio.size(); ++i) {
        ASSERT_NEAR(double(audio[i]->timestamp - audio[i - 1]->timestamp), kAacFrameMicroseconds,
                    1.0)
            << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CameraKinds,
    ::testing::Values(
        CameraKind{"H264AacMetadata", test_support::h264AacMetadataStream, true, ulocip::CODEC_AAC,
                   48000, 1},
        // G.711 in a transport stream is private data to the demuxer: the picture opens.
        CameraKind{"H264G711At1Mbps", [] { return test_support::h264G711Stream(1); }, true,
                   ulocip::CODEC_NONE, 0, 0},
        CameraKind{"H264G711At2Mbps", [] { return test_support::h264G711Stream(2); }, true,
                   ulocip::CODEC_NONE, 0, 0},
        CameraKind{"H264G711At6Mbps", [] { return test_support::h264G711Stream(6); }, true,
                   ulocip::CODEC_NONE, 0, 0},
        CameraKind{"H264G711At12Mbps", [] { return test_support::h264G711Stream(12); }, true,
                   ulocip::CODEC_NONE, 0, 0},
        CameraKind{"AacOnly", test_support::aacOnlyStream, false, ulocip::CODEC_AAC, 48000, 1},
        CameraKind{"Mpeg4Aac", test_support::mpeg4AacStream, false, ulocip::CODEC_AAC, 48000, 1},
        CameraKind{"AudioThreeSecondsLate", test_support::lateAudioStream, false, ulocip::CODEC_AAC,
                   48000, 1},
        CameraKind{"SixtyThreeSilentStreamsFirst",
                   [] { return test_support::silentStreamsStream(63); }, false, ulocip::CODEC_AAC,
                   48000, 1},
        CameraKind{"TwoHundredSilentStreamsFirst",
                   [] { return test_support::silentStreamsStream(200); }, false, ulocip::CODEC_AAC,
                   48000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An encoder that sends two cameras in one transport stream: program=N makes the camera that
// program alone; without it, both make one camera, video first.
struct ProgramChoice {
    const char* name;
    const char* query;
    bool opens;
    std::vector<int> streamOfChannel;  // the file's stream index that each channel carries
    int audioSampleRate;
};

void PrintTo(const ProgramChoice& choice, std::ostream* out) {
    *out << choice.name;
}

class ProgramChoices : public ::testing::TestWithParam<ProgramChoice> {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

TEST_P(ProgramChoices, MakeTheCameraOfTheChosenProgram) {
    const ProgramChoice& choice = GetParam();
    const std::string path = test_support::twoProgramStream();
    ASSERT_FALSE(path.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    ASSERT_EQ(file.packetsPerStream.size(), 4u);
    QUrl url = cameraUrl();
    url.setQuery(choice.query);
    GenericMulticastStreamReader reader(url);
    BackgroundSender sender(kGroup, kPort, test_support::readFile(path));
    ASSERT_EQ(reader.open(), choice.opens);
    if (!choice.opens) {
        return;
    }
    reader.setAudioEnabled(true);
    std::map<unsigned, int> packetsPerChannel;
    for (const Delivered& packet : readUntilFailure(reader)) {
        ++packetsPerChannel[packet.channel];
    }
    std::map<unsigned, int> expected;
    for (std::size_t channel = 0; channel < choice.streamOfChannel.size(); ++channel) {
        expected[unsigned(channel)] = file.packetsPerStream.at(choice.streamOfChannel[channel]);
    }
    EXPECT_EQ(packetsPerChannel, expected);
    EXPECT_EQ(reader.audioFormat().sampleRate, choice.audioSampleRate);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramChoices,
    ::testing::Values(ProgramChoice{"WithoutChoice", "", true, {0, 2, 1, 3}, 44100},
                      ProgramChoice{"First", "program=1", true, {0, 1}, 48000},
                      ProgramChoice{"Second", "program=2", true, {2, 3}, 44100},
                      ProgramChoice{"Missing", "program=3", false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
