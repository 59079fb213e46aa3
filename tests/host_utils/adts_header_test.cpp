// ADTS header codec against frames made by the ffmpeg command and decoded by FFmpeg's own
// AAC decoder, plus hand-built headers for what an encoder never writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <QByteArray>

#include "aac_decoding.h"
#include "adts_header.h"
#include "test_streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::decodeAac;
using test_support::DecodedAudio;

// --- Bit-level access to a header, most significant bit first ----------------------

// Bit offsets and widths of the header fields (ISO/IEC 14496-3, 1.A.2.2).
struct Field {
    int offset;
    int width;
};
constexpr Field kSyncword{0, 12};
constexpr Field kId{12, 1};
constexpr Field kLayer{13, 2};
constexpr Field kProtectionAbsent{15, 1};
constexpr Field kProfile{16, 2};
constexpr Field kFrequencyIndex{18, 4};
constexpr Field kChannelConfiguration{23, 3};
constexpr Field kFrameLength{30, 13};
constexpr Field kBufferFullness{43, 11};
constexpr Field kRawDataBlocks{54, 2};

unsigned getBits(const Bytes& bytes, Field field) {
    unsigned value = 0;
    for (int bit = field.offset; bit < field.offset + field.width; ++bit) {
        value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return value;
}

void putBits(Bytes* bytes, Field field, unsigned value) {
    for (int i = 0; i < field.width; ++i) {
        const int bit = field.offset + i;
        const unsigned mask = 0x80u >> (bit % 8);
        const bool set = (value >> (field.width - 1 - i)) & 1u;
        (*bytes)[bit / 8] =
            static_cast<std::uint8_t>(set ? (*bytes)[bit / 8] | mask : (*bytes)[bit / 8] & ~mask);
    }
}

// CRC-16 of ADTS: generator x^16 + x^15 + x^2 + 1, register preset to all ones.
std::uint16_t adtsCrc(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

// The same frame as an encoder with error protection writes it: protection_absent
// cleared, two CRC bytes behind the seven header bytes, frame_length two bytes longer.
// Neither this codec nor FFmpeg checks the CRC word; it covers the fixed and variable
// header here.
Bytes withCrc(const Bytes& frame) {
    Bytes header(frame.begin(), frame.begin() + 7);
    putBits(&header, kProtectionAbsent, 0);
    putBits(&header, kFrameLength, getBits(header, kFrameLength) + 2);
    const std::uint16_t crc = adtsCrc(header.data(), header.size());
    Bytes result = header;
    result.push_back(static_cast<std::uint8_t>(crc >> 8));
    result.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    result.insert(result.end(), frame.begin() + 7, frame.end());
    return result;
}

// Aggregate order: profile, frequency index, channel configuration, frame length, raw
// data blocks - 1, CRC.
struct HeaderFields {
    unsigned profile = 1;  // AAC LC
    unsigned frequencyIndex = 4;
    unsigned channelConfiguration = 2;
    unsigned frameLength = 20;
    unsigned rawDataBlocks = 0;
    bool crc = false;
};

// A frame of frameLength bytes (at least the header) that starts with these fields.
Bytes handMadeFrame(const HeaderFields& fields) {
    Bytes frame(fields.frameLength > 16 ? fields.frameLength : 16, 0x5A);
    putBits(&frame, kSyncword, 0xFFF);
    putBits(&frame, kId, 0);
    putBits(&frame, kLayer, 0);
    putBits(&frame, kProtectionAbsent, fields.crc ? 0 : 1);
    putBits(&frame, kProfile, fields.profile);
    putBits(&frame, kFrequencyIndex, fields.frequencyIndex);
    putBits(&frame, {22, 1}, 0);
    putBits(&frame, kChannelConfiguration, fields.channelConfiguration);
    putBits(&frame, {26, 4}, 0);
    putBits(&frame, kFrameLength, fields.frameLength);
    putBits(&frame, kBufferFullness, 0x7FF);
    putBits(&frame, kRawDataBlocks, fields.rawDataBlocks);
    frame.resize(fields.frameLength);
    return frame;
}

bool decode(AdtsHeader* header, const Bytes& frame) {
    return header->decodeFromFrame(frame.data(), static_cast<int>(frame.size()));
}

// --- Real frames ----------------------------------------------------------------------

struct StreamCase {
    int sampleRate;
    int channels;
    int frequencyIndex;
    bool crc;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.sampleRate << " Hz, " << c.channels << " ch" << (c.crc ? ", CRC" : "");
}

std::string caseName(const testing::TestParamInfo<StreamCase>& info) {
    return std::to_string(info.param.sampleRate) + "Hz" + std::to_string(info.param.channels) +
           "ch" + (info.param.crc ? "Crc" : "");
}

// The frames of an ADTS file made by the ffmpeg command, cut at each header's frame length.
std::vector<Bytes> framesOfEncodedTone(int sampleRate, int channels) {
    const std::string name =
        "tone-" + std::to_string(sampleRate) + "-" + std::to_string(channels) + ".aac";
    const std::string path = test_support::makeTestFile(
        name, {"-f", "lavfi", "-i",
               "sine=frequency=440:duration=0.5:sample_rate=" + std::to_string(sampleRate), "-ac",
               std::to_string(channels), "-c:a", "aac", "-b:a", "48k", "-f", "adts"});
    std::vector<Bytes> frames;
    if (path.empty()) {
        return frames;
    }
    const Bytes file = test_support::readFile(path);
    for (std::size_t at = 0; at + 7 <= file.size();) {
        const std::size_t length =
            getBits(Bytes(file.begin() + at, file.begin() + at + 7), kFrameLength);
        if (length < 7 || at + length > file.size()) {
            break;
        }
        frames.emplace_back(file.begin() + at, file.begin() + at + length);
        at += length;
    }
    return frames;
}

class EncodedTone : public testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override {
        m_frames = framesOfEncodedTone(GetParam().sampleRate, GetParam().channels);
        ASSERT_GE(m_frames.size(), 5u) << "the ffmpeg command made no usable ADTS file";
    }

    std::vector<Bytes> framesAsSent() const {
        if (!GetParam().crc) {
            return m_frames;
        }
        std::vector<Bytes> frames;
        for (const Bytes& frame : m_frames) {
            frames.push_back(withCrc(frame));
        }
        return frames;
    }

    std::vector<Bytes> m_frames;
};

TEST_P(EncodedTone, EveryFrameDecodesWithTheStreamsParameters) {
    const StreamCase& c = GetParam();
    for (const Bytes& frame : framesAsSent()) {
        AdtsHeader header;
        ASSERT_TRUE(decode(&header, frame));
        EXPECT_EQ(header.hasCrc(), c.crc);
        EXPECT_EQ(header.length(), c.crc ? 9 : 7);
        EXPECT_EQ(header.frameLength(), static_cast<int>(frame.size()));
        EXPECT_EQ(header.audioObjectType(), 2) << "AAC LC";
        EXPECT_EQ(header.samplingFrequencyIndex(), c.frequencyIndex);
        EXPECT_EQ(header.channelConfiguration(), c.channels);
        EXPECT_EQ(header.rawDataBlockCount(), 1);
        if (c.crc) {
            EXPECT_EQ(header.crc(), (frame[7] << 8) | frame[8]);
        }
    }
}

// The extradata and the payload behind length() must decode to exactly the samples that
// FFmpeg's decoder makes from the untouched ADTS frames.
TEST_P(EncodedTone, ExtradataAndStrippedPayloadsDecodeLikeTheAdtsStream) {
    const std::vector<Bytes> frames = framesAsSent();
    AdtsHeader first;
    ASSERT_TRUE(decode(&first, frames.front()));
    QByteArray extradata;
    ASSERT_TRUE(first.encodeToFfmpegExtradata(&extradata));
    EXPECT_EQ(extradata.size(), 2);

    std::vector<Bytes> payloads;
    for (const Bytes& frame : frames) {
        AdtsHeader header;
        ASSERT_TRUE(decode(&header, frame));
        payloads.emplace_back(frame.begin() + header.length(), frame.end());
    }
    const DecodedAudio stripped = decodeAac(Bytes(extradata.begin(), extradata.end()), payloads);
    const DecodedAudio reference = decodeAac({}, m_frames);
    ASSERT_TRUE(stripped.opened) << "the AAC decoder refused the extradata";
    ASSERT_TRUE(reference.opened);
    ASSERT_GT(reference.frames, 0);
    EXPECT_EQ(stripped.sampleRate, GetParam().sampleRate);
    EXPECT_EQ(stripped.channels, GetParam().channels);
    EXPECT_EQ(stripped.frames, reference.frames);
    EXPECT_TRUE(stripped.pcm == reference.pcm) << "decoded samples differ";
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndLayouts, EncodedTone,
    testing::Values(StreamCase{8000, 1, 11, false}, StreamCase{8000, 1, 11, true},
                    StreamCase{16000, 2, 8, false}, StreamCase{22050, 1, 7, true},
                    StreamCase{44100, 2, 4, false}, StreamCase{44100, 2, 4, true},
                    StreamCase{48000, 1, 3, false}, StreamCase{96000, 2, 0, true}),
    caseName);

// --- Hand-made headers ----------------------------------------------------------------

struct MalformedCase {
    const char* name;
    Bytes frame;
    int size;  // the size passed with the frame
};

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

Bytes changed(Bytes frame, Field field, unsigned value) {
    putBits(&frame, field, value);
    return frame;
}

std::vector<MalformedCase> malformedCases() {
    const Bytes valid = handMadeFrame({});
    const Bytes validWithCrc = handMadeFrame({1, 4, 2, 20, 0, true});
    const int size = static_cast<int>(valid.size());
    // With three raw data blocks and a CRC the header is 7 + 2 * 2 + 2 = 13 bytes.
    const Bytes threeBlocksWithCrc = handMadeFrame({1, 4, 2, 12, 2, true});
    return {
        {"SyncwordWrong", changed(valid, kSyncword, 0xFFE), size},
        {"LayerNotZero", changed(valid, kLayer, 1), size},
        {"ReservedFrequencyIndex13", changed(valid, kFrequencyIndex, 13), size},
        {"ReservedFrequencyIndex14", changed(valid, kFrequencyIndex, 14), size},
        {"ExplicitFrequencyIndex15", changed(valid, kFrequencyIndex, 15), size},
        {"FrameLengthShorterThanHeader", changed(valid, kFrameLength, 6), size},
        {"FrameLengthShorterThanCrcHeader", changed(validWithCrc, kFrameLength, 8), size},
        {"FrameLongerThanTheData", valid, size - 1},
        {"HeaderTruncated", valid, 6},
        {"CrcTruncated", validWithCrc, 8},
        {"BlockPositionsTruncated", threeBlocksWithCrc, 12},
        {"NoBytes", valid, 0},
        {"NegativeSize", valid, -7},
    };
}

class MalformedHeader : public testing::TestWithParam<MalformedCase> {};

// A refused frame must leave the header as it was: the caller may still hold fields of
// the last good frame.
TEST_P(MalformedHeader, IsRefusedAndLeavesTheHeaderAsItWas) {
    AdtsHeader header;
    ASSERT_TRUE(decode(&header, handMadeFrame({0, 11, 1, 30, 0, true})));
    const MalformedCase& c = GetParam();
    EXPECT_FALSE(header.decodeFromFrame(c.frame.data(), c.size));
    EXPECT_EQ(header.audioObjectType(), 1);
    EXPECT_EQ(header.samplingFrequencyIndex(), 11);
    EXPECT_EQ(header.channelConfiguration(), 1);
    EXPECT_EQ(header.frameLength(), 30);
    EXPECT_EQ(header.length(), 9);
}

INSTANTIATE_TEST_SUITE_P(Frames, MalformedHeader, testing::ValuesIn(malformedCases()),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(AdtsHeader, NullFrameIsRefused) {
    AdtsHeader header;
    EXPECT_FALSE(header.decodeFromFrame(nullptr, 100));
}

TEST(AdtsHeader, DefaultHeaderHasNoCrc) {
    EXPECT_EQ(AdtsHeader().length(), 7);
}

TEST(AdtsHeader, AcceptsAFrameFollowedByMoreData) {
    Bytes bytes = handMadeFrame({});
    bytes.resize(60, 0xFF);
    AdtsHeader header;
    ASSERT_TRUE(decode(&header, bytes));
    EXPECT_EQ(header.frameLength(), 20);
}

TEST(AdtsHeader, SeveralRawDataBlocksWithCrcHaveTheirPositionsInTheHeader) {
    Bytes frame = handMadeFrame({1, 4, 2, 40, 2, true});
    frame[11] = 0xBE;  // the CRC follows the two block positions (bytes 7 to 10)
    frame[12] = 0xEF;
    AdtsHeader header;
    ASSERT_TRUE(decode(&header, frame));
    EXPECT_EQ(header.rawDataBlockCount(), 3);
    EXPECT_EQ(header.length(), 13);
    EXPECT_EQ(header.crc(), 0xBEEF);
}

struct ExtradataCase {
    const char* name;
    HeaderFields fields;
    Bytes expected;  // empty: refused
};

void PrintTo(const ExtradataCase& c, std::ostream* out) {
    *out << c.name;
}

class Extradata : public testing::TestWithParam<ExtradataCase> {};

// AudioSpecificConfig: audioObjectType(5) samplingFrequencyIndex(4) channelConfiguration(4)
// and three zero flag bits.
TEST_P(Extradata, IsTheAudioSpecificConfigOrRefused) {
    const ExtradataCase& c = GetParam();
    AdtsHeader header;
    ASSERT_TRUE(decode(&header, handMadeFrame(c.fields)));
    QByteArray extradata("untouched");
    const bool written = header.encodeToFfmpegExtradata(&extradata);
    if (c.expected.empty()) {
        EXPECT_FALSE(written);
        EXPECT_EQ(extradata, QByteArray("untouched"));
    } else {
        EXPECT_TRUE(written);
        EXPECT_EQ(Bytes(extradata.begin(), extradata.end()), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Extradata,
    testing::Values(ExtradataCase{"LcAt44100Stereo", {1, 4}, {0x12, 0x10}},
                    ExtradataCase{"MainAt44100Stereo", {0, 4}, {0x0A, 0x10}},
                    ExtradataCase{"LcAt48000Mono", {1, 3, 1}, {0x11, 0x88}},
                    ExtradataCase{"LtpAt8000Stereo", {3, 11}, {0x25, 0x90}},
                    ExtradataCase{"LcAt7350In7Point1", {1, 12, 7}, {0x16, 0x38}},
                    ExtradataCase{"LayoutInTheRawData", {1, 4, 0}, {}},
                    ExtradataCase{"SeveralRawDataBlocks", {1, 4, 2, 40, 1}, {}}),
    [](const testing::TestParamInfo<ExtradataCase>& info) { return std::string(info.param.name); });

// The reader asks for the extradata once per frame; frames of one configuration share one
// array instead of allocating each, and a change of configuration leaves arrays that were
// handed out before as they were.
TEST(AdtsHeader, FramesOfOneConfigurationShareTheirExtradata) {
    AdtsHeader stereo;
    AdtsHeader mono;
    ASSERT_TRUE(decode(&stereo, handMadeFrame({1, 4})));
    ASSERT_TRUE(decode(&mono, handMadeFrame({1, 3, 1})));
    QByteArray first;
    QByteArray second;
    QByteArray other;
    ASSERT_TRUE(stereo.encodeToFfmpegExtradata(&first));
    ASSERT_TRUE(stereo.encodeToFfmpegExtradata(&second));
    EXPECT_EQ(first.constData(), second.constData());
    ASSERT_TRUE(mono.encodeToFfmpegExtradata(&other));
    EXPECT_EQ(Bytes(other.cbegin(), other.cend()), (Bytes{0x11, 0x88}));
    EXPECT_EQ(Bytes(first.cbegin(), first.cend()), (Bytes{0x12, 0x10}));
}

TEST(AdtsHeader, ExtradataNeedsATarget) {
    AdtsHeader header;
    ASSERT_TRUE(decode(&header, handMadeFrame({})));
    EXPECT_FALSE(header.encodeToFfmpegExtradata(nullptr));
}

}  // namespace
