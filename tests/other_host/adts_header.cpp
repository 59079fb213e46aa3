#include "adts_header.h"

namespace {

constexpr int kHeaderBytes = 7;
constexpr int kCrcBytes = 2;

unsigned field(unsigned fields, int shift, unsigned mask) {
    return (fields >> shift) & mask;
}

}  // namespace

AdtsHeader::AdtsHeader() : m_fields(0), m_noCrc(1), m_frameLength(0) {}

// fields: profile (bits 0-1), sampling frequency index (2-5), channel configuration (6-8),
// raw data blocks less one (9-10).
bool AdtsHeader::decodeFromFrame(const unsigned char* frame, int frameSize) {
    if (!frame || frameSize < kHeaderBytes || frame[0] != 0xFF || (frame[1] & 0xF6) != 0xF0) {
        return false;
    }
    const unsigned profile = frame[2] >> 6;
    const unsigned frequency = (frame[2] >> 2) & 0x0F;
    const unsigned channels = ((frame[2] & 0x01) << 2) | (frame[3] >> 6);
    const unsigned length =
        ((frame[3] & 0x03u) << 11) | (unsigned(frame[4]) << 3) | (frame[5] >> 5);
    const unsigned blocks = frame[6] & 0x03;
    const unsigned char noCrc = frame[1] & 0x01;
    const int headerBytes = kHeaderBytes + (noCrc ? 0 : kCrcBytes);
    if (frequency > 12 || int(length) < headerBytes || int(length) > frameSize) {
        return false;
    }
    m_fields = profile | (frequency << 2) | (channels << 6) | (blocks << 9);
    m_noCrc = noCrc;
    m_frameLength = static_cast<unsigned short>(length);
    return true;
}

// An AudioSpecificConfig of two bytes: object type, frequency index, channel configuration.
// A layout given by a program config element, or several raw data blocks in a frame, needs
// more than that.
bool AdtsHeader::encodeToFfmpegExtradata(QByteArray* extradata) const {
    const unsigned objectType = field(m_fields, 0, 0x3) + 1;
    const unsigned frequency = field(m_fields, 2, 0xF);
    const unsigned channels = field(m_fields, 6, 0x7);
    if (!extradata || channels == 0 || field(m_fields, 9, 0x3) != 0) {
        return false;
    }
    const char config[2] = {static_cast<char>((objectType << 3) | (frequency >> 1)),
                            static_cast<char>(((frequency & 1) << 7) | (channels << 3))};
    *extradata = QByteArray(config, 2);
    return true;
}

int AdtsHeader::length() const {
    return kHeaderBytes + (m_noCrc ? 0 : kCrcBytes);
}
