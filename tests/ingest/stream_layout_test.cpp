// Channel numbering and the audio format over demuxing contexts built with FFmpeg's own
// calls, so that stream orders and ids that no test file would produce can be checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "ffmpeg_compat.h"
#include "ffmpeg_deleters.h"
#include "ffmpeg_glue.h"
#include "generic_multicast_stream_reader.h"

namespace {

// The type is a plain int so that a case can hold a value outside the enum; contextWith casts it
// when it fills the stream.
struct StreamShape {
    int type;  // an AVMediaType, or a value above the known ones
    int id;
};

struct LayoutCase {
    const char* name;
    std::vector<StreamShape> streams;
    // A stream that should get no channel is left out of the map, so a wrongly numbered stream
    // fails the comparison just as a missing one does.
    GenericMulticastStreamReader::ChannelMap expected;  // stream index -> channel
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const LayoutCase& layoutCase, std::ostream* out) {
    *out << layoutCase.name;
}

// Streams get their index in the order of the list, so a position in the list is the key used in
// the expected map. The returned pointer owns the context and, through it, the streams.
ffmpeg::FormatContextPointer contextWith(const std::vector<StreamShape>& streams) {
    ffmpeg::FormatContextPointer context(avformat_alloc_context());
    for (const StreamShape& shape : streams) {
        AVStream* stream = avformat_new_stream(context.get(), nullptr);
        stream->id = shape.id;
        // Besides the id, only the type is set; the other codec parameters keep FFmpeg's defaults,
        // so a case differs from another by order, type and id alone.
        stream->codecpar->codec_type = static_cast<AVMediaType>(shape.type);
    }
    return context;
}

constexpr int V = AVMEDIA_TYPE_VIDEO;
constexpr int A = AVMEDIA_TYPE_AUDIO;
constexpr int D = AVMEDIA_TYPE_DATA;
constexpr int S = AVMEDIA_TYPE_SUBTITLE;
constexpr int kBeyondKnownTypes = AVMEDIA_TYPE_NB;

class StreamLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StreamLayout, NumbersVideoThenAudioPassingOverRepeatsAndUnknownTypes) {
    const ffmpeg::FormatContextPointer context = contextWith(GetParam().streams);
    EXPECT_EQ(GenericMulticastStreamReader::numberChannels(*context), GetParam().expected);
}

// In AudioVideoDataVideo, streams 1 and 3 take channels 0 and 1, audio stream 0 follows with 2,
// and data stream 2 has no entry. A repeat means the same id as the stream just before: ids 5, 7,
// 5 give two channels when the middle stream is data, but one when its type is beyond the known
// ones.
INSTANTIATE_TEST_SUITE_P(
    Orders, StreamLayout,
    ::testing::Values(
        LayoutCase{"VideoAudio", {{V, 1}, {A, 2}}, {{0, 0}, {1, 1}}},
        LayoutCase{"AudioVideoAudio", {{A, 1}, {V, 2}, {A, 3}}, {{1, 0}, {0, 1}, {2, 2}}},
        LayoutCase{"AudioOnly", {{A, 1}}, {{0, 0}}},
        LayoutCase{"AudioVideoDataVideo",
                   {{A, 256}, {V, 257}, {D, 258}, {V, 259}},
                   {{1, 0}, {3, 1}, {0, 2}}},
        LayoutCase{"RepeatedNonzeroId", {{V, 0x100}, {V, 0x100}, {A, 0x101}}, {{0, 0}, {2, 1}}},
        LayoutCase{"IdZeroNeverRepeats", {{V, 0}, {V, 0}}, {{0, 0}, {1, 1}}},
        LayoutCase{"DataStreamBreaksARepeat", {{V, 5}, {D, 7}, {V, 5}}, {{0, 0}, {2, 1}}},
        LayoutCase{"SubtitleBreaksARepeat", {{V, 5}, {S, 7}, {A, 5}}, {{0, 0}, {2, 1}}},
        LayoutCase{"UnknownTypeKeepsTheRepeat", {{V, 5}, {kBeyondKnownTypes, 7}, {V, 5}}, {{0, 0}}},
        LayoutCase{"FirstIdMinusOneIsARepeat", {{V, -1}, {A, 4}}, {{1, 0}}},
        LayoutCase{"MediaTypeUnknownBreaksARepeat",
                   {{V, 5}, {AVMEDIA_TYPE_UNKNOWN, 6}, {V, 5}},
                   {{0, 0}, {2, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamLayoutAudioFormat, TakesTheLow32BitsOfBitRateAndChannelMask) {
    const ffmpeg::CodecParametersPointer parameters(avcodec_parameters_alloc());
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_AAC;
    parameters->sample_rate = 44100;
    // The value is 4294967312; its low 32 bits are 16, which is what the format must report.
    parameters->bit_rate = (std::int64_t(1) << 32) + 16;
    parameters->format = AV_SAMPLE_FMT_FLTP;
    parameters->bits_per_coded_sample = 16;
    // Bits 0, 1 and 32 are set. The low 32 bits hold only bits 0 and 1, which make the value 3.
    const std::uint64_t mask = (std::uint64_t(1) << 32) | 3;
    ffmpeg_compat::setChannelMask(parameters.get(), mask);
    const ulocip::AudioFormat format = GenericMulticastStreamReader::audioFormatOf(*parameters);

    EXPECT_EQ(format.codec, ulocip::CODEC_AAC);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.bitRate, 16);
    // Three bits are set in the whole mask but only two in its low half, so this count has to be
    // taken before the mask is cut to 32 bits.
    EXPECT_EQ(format.channels, 3);
    EXPECT_EQ(format.sampleType, ulocip::SAMPLE_FLOAT);
    EXPECT_EQ(format.channelLayout, 3);
    EXPECT_EQ(format.bitsPerCodedSample, 16);
    EXPECT_EQ(format.reserved4, 0);
    EXPECT_EQ(format.reserved8, 0);
}

// The last four pairs are codecs that FFmpeg knows and the host does not; they must give
// CODEC_NONE and not a neighbouring value.
TEST(CodecMapping, KeepsTheHostValuesWhereFfmpegNumbersDiffer) {
    const std::vector<std::pair<AVCodecID, ulocip::CompressionType>> cases = {
        {AV_CODEC_ID_MPEG2VIDEO, ulocip::CODEC_MPEG2_VIDEO},
        {AV_CODEC_ID_H264, ulocip::CODEC_H264},
        {AV_CODEC_ID_GIF, ulocip::CODEC_GIF},
        {AV_CODEC_ID_PCM_S16LE, ulocip::CODEC_PCM_S16LE},
        {AV_CODEC_ID_PCM_MULAW, ulocip::CODEC_PCM_MULAW},
        {AV_CODEC_ID_MP2, ulocip::CODEC_MP2},
        {AV_CODEC_ID_DTS, ulocip::CODEC_DTS},
        {AV_CODEC_ID_VORBIS, ulocip::CODEC_VORBIS},
        {AV_CODEC_ID_MPEG1VIDEO, ulocip::CODEC_NONE},
        {AV_CODEC_ID_HEVC, ulocip::CODEC_NONE},
        {AV_CODEC_ID_PCM_S16BE, ulocip::CODEC_NONE},
        {AV_CODEC_ID_PCM_ALAW, ulocip::CODEC_NONE},
    };
    for (const auto& [ffmpegId, hostValue] : cases) {
        EXPECT_EQ(fromFfmpegCodecIdToUlo(ffmpegId), hostValue) << avcodec_get_name(ffmpegId);
    }
}

// SAMPLE_U8 is also the answer for formats without a counterpart, so a caller can't tell a double
// or an unset format from real 8-bit samples.
TEST(SampleFormatMapping, PlanarLikePackedAndDoublesFallToU8) {
    const std::vector<std::pair<AVSampleFormat, ulocip::SampleType>> cases = {
        {AV_SAMPLE_FMT_S16P, ulocip::SAMPLE_S16},   {AV_SAMPLE_FMT_S32, ulocip::SAMPLE_S32},
        {AV_SAMPLE_FMT_FLTP, ulocip::SAMPLE_FLOAT}, {AV_SAMPLE_FMT_DBL, ulocip::SAMPLE_U8},
        {AV_SAMPLE_FMT_NONE, ulocip::SAMPLE_U8},
    };
    for (const auto& [format, hostValue] : cases) {
        EXPECT_EQ(fromFfmpegSampleFormatToUlo(format), hostValue) << int(format);
    }
}

}  // namespace
