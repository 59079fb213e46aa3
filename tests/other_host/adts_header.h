#pragma once

#include <QByteArray>

class AdtsHeader {
public:
    AdtsHeader();

    bool decodeFromFrame(const unsigned char* frame, int frameSize);
    bool encodeToFfmpegExtradata(QByteArray* extradata) const;
    int length() const;

private:
    unsigned int m_fields;  // profile, frequency index, channels, blocks
    unsigned char m_noCrc;  // 1: no CRC after the header
    unsigned short m_frameLength;
};
