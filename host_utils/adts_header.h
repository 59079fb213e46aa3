#pragma once

#include <cstdint>

#include <QByteArray>

// One ADTS header (ISO/IEC 14496-3, 1.A.2).
class AdtsHeader {
public:
    AdtsHeader() = default;

    // True when the frame starts with a complete, valid ADTS header whose frame length
    // fits in frameSize; the fields are read into this object.
    bool decodeFromFrame(const unsigned char* frame, int frameSize);
    // Writes the AudioSpecificConfig that FFmpeg's AAC decoder takes as extradata. False,
    // with the array untouched, when the payload behind the header cannot be decoded by
    // that config alone: channel configuration 0 (the layout is a program config element
    // inside the raw data, which a two-byte config cannot carry), more than one raw data
    // block in the frame, or a null target. The frame must then keep its header.
    bool encodeToFfmpegExtradata(QByteArray* extradata) const;
    // Header size in bytes: 7 without a CRC, 9 with one; a frame of several raw data
    // blocks with a CRC also carries two bytes of position per block after the first.
    int length() const;

    int mpegVersion() const { return m_mpegVersion; }
    bool hasCrc() const { return m_protectionAbsent == 0; }
    int audioObjectType() const { return m_profile + 1; }
    int samplingFrequencyIndex() const { return m_samplingFrequencyIndex; }
    bool privateBit() const { return m_privateBit != 0; }
    int channelConfiguration() const { return m_channelConfiguration; }
    bool originalCopy() const { return m_originalCopy != 0; }
    bool home() const { return m_home != 0; }
    bool copyrightIdentificationBit() const { return m_copyrightIdentificationBit != 0; }
    bool copyrightIdentificationStart() const { return m_copyrightIdentificationStart != 0; }
    int frameLength() const { return m_frameLength; }
    int bufferFullness() const { return m_bufferFullness; }
    int rawDataBlockCount() const { return m_rawDataBlocks + 1; }
    int crc() const { return m_crc; }

private:
    std::uint8_t m_mpegVersion = 0;       // ID bit: 0 MPEG-4, 1 MPEG-2
    std::uint8_t m_protectionAbsent = 1;  // 1: no CRC follows the fixed header
    std::uint8_t m_profile = 0;           // audio object type - 1
    std::uint8_t m_samplingFrequencyIndex = 0;
    std::uint8_t m_privateBit = 0;
    std::uint8_t m_channelConfiguration = 0;  // 0: a program config element gives the layout
    std::uint8_t m_originalCopy = 0;
    std::uint8_t m_home = 0;
    std::uint8_t m_copyrightIdentificationBit = 0;
    std::uint8_t m_copyrightIdentificationStart = 0;
    std::uint16_t m_frameLength = 0;  // header included
    std::uint16_t m_bufferFullness = 0;
    std::uint8_t m_rawDataBlocks = 0;  // raw data blocks in the frame - 1
    std::uint16_t m_crc = 0;
};
