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

}  // namespace
