#include "adts_header.h"

#include <cstring>

namespace {

constexpr int kFixedAndVariableHeaderBytes = 7;
constexpr int kCrcBytes = 2;
constexpr unsigned kSyncword = 0xFFF;
// Indices 13 and 14 are reserved; 15 (an explicit frequency) is not allowed in ADTS.
constexpr unsigned kFirstInvalidSamplingFrequencyIndex = 13;

// Reads the header's fields most significant bit first.
class BitReader {
public:
    explicit BitReader(const unsigned char* bytes) : m_bytes(bytes) {}

    unsigned read(int bitCount) {
        unsigned value = 0;
        for (int i = 0; i < bitCount; ++i, ++m_position) {
            const unsigned bit = (m_bytes[m_position / 8] >> (7 - m_position % 8)) & 1u;
            value = (value << 1) | bit;
        }
        return value;
    }

    void skip(int bitCount) { m_position += bitCount; }

private:
    const unsigned char* m_bytes;
    int m_position = 0;
};

// Every frame of an AAC stream carries the same configuration, and the reader asks for it
// once per frame: handing out the last array again (a reference, not a copy) spares a heap
// allocation per audio packet. Per thread, because packets and readers live on many.
QByteArray sharedExtradata(const char* config, int size) {
    thread_local QByteArray last;
    if (last.size() != size || std::memcmp(last.constData(), config, size) != 0) {
        last = QByteArray(config, size);
    }
    return last;
}

}  // namespace

bool AdtsHeader::decodeFromFrame(const unsigned char* frame, int frameSize) {
    if (!frame || frameSize < kFixedAndVariableHeaderBytes) {
        return false;
    }
    BitReader bits(frame);
    AdtsHeader header;
    if (bits.read(12) != kSyncword) {
        return false;
    }
    header.m_mpegVersion = bits.read(1);
    const unsigned layer = bits.read(2);
    header.m_protectionAbsent = bits.read(1);
    header.m_profile = bits.read(2);
    header.m_samplingFrequencyIndex = bits.read(4);
    header.m_privateBit = bits.read(1);
    header.m_channelConfiguration = bits.read(3);
    header.m_originalCopy = bits.read(1);
    header.m_home = bits.read(1);
    header.m_copyrightIdentificationBit = bits.read(1);
    header.m_copyrightIdentificationStart = bits.read(1);
    header.m_frameLength = bits.read(13);
    header.m_bufferFullness = bits.read(11);
    header.m_rawDataBlocks = bits.read(2);
    const int headerLength = header.length();
    // A frame length from the header's size up to the frame's also keeps the header,
    // CRC included, inside the frame.
    if (layer != 0 || header.m_samplingFrequencyIndex >= kFirstInvalidSamplingFrequencyIndex ||
        header.m_frameLength < headerLength || header.m_frameLength > frameSize) {
        return false;
    }
    if (header.hasCrc()) {
        // With several raw data blocks, the CRC follows the positions of blocks 2 and on.
        bits.skip(kCrcBytes * 8 * header.m_rawDataBlocks);
        header.m_crc = bits.read(kCrcBytes * 8);
    }
    *this = header;
    return true;
}

bool AdtsHeader::encodeToFfmpegExtradata(QByteArray* extradata) const {
    if (!extradata || m_channelConfiguration == 0 || m_rawDataBlocks != 0) {
        return false;
    }
    // AudioSpecificConfig: audioObjectType(5) samplingFrequencyIndex(4)
    // channelConfiguration(4), then frameLengthFlag, dependsOnCoreCoder and extensionFlag
    // all 0 (1024-sample frames, no core coder, no extension).
    const unsigned objectType = static_cast<unsigned>(audioObjectType());
    const char config[2] = {
        static_cast<char>((objectType << 3) | (m_samplingFrequencyIndex >> 1)),
        static_cast<char>(((m_samplingFrequencyIndex & 1u) << 7) | (m_channelConfiguration << 3)),
    };
    *extradata = sharedExtradata(config, sizeof config);
    return true;
}

int AdtsHeader::length() const {
    if (!hasCrc()) {
        return kFixedAndVariableHeaderBytes;
    }
    return kFixedAndVariableHeaderBytes + kCrcBytes * (1 + m_rawDataBlocks);
}
