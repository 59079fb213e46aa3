/*
 * Finds the timestamps inside transport stream packets and overwrites them in place, so packet
 * sizes and order stay as they were. The edits walk the stream with forEachPacket, which parses a
 * packet into pointers to its PCR and PES header and goes on until the visitor returns false.
 * Those pointers reach into the caller's bytes, so a visitor may change bytes but must not resize
 * the stream. strangersPesStart uses the walk just to find the video PID and then builds a packet
 * of its own.
 */
#include "ts_timestamp_edits.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>

namespace test_support {

namespace {

constexpr std::size_t kTsPacketSize = 188;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::size_t kPesTimestampSize = 5;
// PTS at byte 9 of a PES header, DTS after it; the header's fixed part is 9 bytes.
constexpr std::size_t kPesPtsOffset = 9;
constexpr std::size_t kPesDtsOffset = kPesPtsOffset + kPesTimestampSize;
constexpr std::uint8_t kVideoStreamIdFirst = 0xE0;
constexpr std::uint8_t kAudioStreamIdFirst = 0xC0;
constexpr std::uint8_t kStreamIdsPerKind = 0x20;
constexpr int kNoPid = -1;

// The range is a power of two, so the mask is a modulo that also lifts negative ticks: -1 becomes
// 2^33 - 1.
std::int64_t wrapped(std::int64_t ticks) {
    return ticks & (kTsTimestampRange - 1);
}

// The 33-bit timestamp of a PES header: 3 + 15 + 15 bits, each group closed by a marker bit.
std::int64_t readPesTimestamp(const std::uint8_t* bytes) {
    return (std::int64_t{bytes[0] & 0x0E} << 29) | (std::int64_t{bytes[1]} << 22) |
           (std::int64_t{bytes[2] & 0xFE} << 14) | (std::int64_t{bytes[3]} << 7) |
           (std::int64_t{bytes[4]} >> 1);
}

void writePesTimestamp(std::uint8_t* bytes, std::int64_t ticks) {
    const auto value = static_cast<std::uint64_t>(wrapped(ticks));
    // The top four bits stay, because they tell a PTS alone from a PTS with a DTS behind it.
    bytes[0] = static_cast<std::uint8_t>((bytes[0] & 0xF0) | ((value >> 29) & 0x0E) | 1);
    bytes[1] = static_cast<std::uint8_t>(value >> 22);
    bytes[2] = static_cast<std::uint8_t>(((value >> 14) & 0xFE) | 1);
    bytes[3] = static_cast<std::uint8_t>(value >> 7);
    bytes[4] = static_cast<std::uint8_t>(((value << 1) & 0xFE) | 1);
}

// The PCR's 33-bit base at 90 kHz, in its six bytes; the 27 MHz extension stays.
std::int64_t readPcrBase(const std::uint8_t* bytes) {
    return (std::int64_t{bytes[0]} << 25) | (std::int64_t{bytes[1]} << 17) |
           (std::int64_t{bytes[2]} << 9) | (std::int64_t{bytes[3]} << 1) |
           (std::int64_t{bytes[4]} >> 7);
}

void writePcrBase(std::uint8_t* bytes, std::int64_t ticks) {
    const auto value = static_cast<std::uint64_t>(wrapped(ticks));
    bytes[0] = static_cast<std::uint8_t>(value >> 25);
    bytes[1] = static_cast<std::uint8_t>(value >> 17);
    bytes[2] = static_cast<std::uint8_t>(value >> 9);
    bytes[3] = static_cast<std::uint8_t>(value >> 1);
    // This byte holds the lowest bit of the base on top; the seven bits below are kept, as the
    // extension begins among them.
    bytes[4] = static_cast<std::uint8_t>(((value << 7) & 0x80) | (bytes[4] & 0x7F));
}

// One TS packet's parts that carry timestamps, pointing into the stream's bytes.
struct TsPacket {
    int pid = kNoPid;
    std::uint8_t* pcr = nullptr;
    std::uint8_t* pesHeader = nullptr;  // a PES start with a PTS, wholly in this packet
    PesKind kind = PesKind::kVideo;
    bool hasDts = false;

    std::int64_t pts() const { return readPesTimestamp(pesHeader + kPesPtsOffset); }
};

// Whether the stream id is one of the kind's range that starts at the first id given.
bool inStreamIdRange(std::uint8_t streamId, std::uint8_t first) {
    return streamId >= first && streamId - first < kStreamIdsPerKind;
}

bool kindOfStreamId(std::uint8_t streamId, PesKind* kind) {
    if (inStreamIdRange(streamId, kVideoStreamIdFirst)) {
        *kind = PesKind::kVideo;
        return true;
    }
    if (inStreamIdRange(streamId, kAudioStreamIdFirst)) {
        *kind = PesKind::kAudio;
        return true;
    }
    return false;
}

TsPacket parsePacket(std::uint8_t* bytes) {
    TsPacket packet;
    if (bytes[0] != kSyncByte) {
        return packet;
    }
    packet.pid = ((bytes[1] & 0x1F) << 8) | bytes[2];
    const bool payloadStart = bytes[1] & 0x40;
    const int adaptation = (bytes[3] >> 4) & 0x3;
    std::size_t payload = 4;
    if (adaptation & 0x2) {
        const std::size_t length = bytes[4];
        // A PCR needs a flags byte and six bytes of its own, hence at least 7.
        if (length > 0 && (bytes[5] & 0x10) && length >= 7) {
            packet.pcr = bytes + 6;
        }
        payload = 5 + length;
    }
    // Room for both timestamps is required even when there is just a PTS: payload + 19 must not
    // pass 188, so a PES that begins after byte 169 is passed over.
    const std::size_t headerEnd = payload + kPesDtsOffset + kPesTimestampSize;
    if (!(adaptation & 0x1) || !payloadStart || headerEnd > kTsPacketSize) {
        // The PID and any PCR found so far are still returned, so stepClock can move the PCR of a
        // packet without a PES start.
        return packet;
    }
    std::uint8_t* pes = bytes + payload;
    const int timestampFlags = pes[7] >> 6;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(timestampFlags & 0x2) ||
        !kindOfStreamId(pes[3], &packet.kind)) {
        return packet;
    }
    packet.pesHeader = pes;
    packet.hasDts = timestampFlags == 0x3;
    return packet;
}

void forEachPacket(TsBytes* stream, const std::function<bool(TsPacket&)>& visit) {
    for (std::size_t at = 0; at + kTsPacketSize <= stream->size(); at += kTsPacketSize) {
        TsPacket packet = parsePacket(stream->data() + at);
        if (!visit(packet)) {
            return;
        }
    }
}

void movePes(const TsPacket& packet, std::int64_t offset) {
    // Both move by the same offset and keep their distance; the write wraps a sum outside the 33
    // bits.
    writePesTimestamp(packet.pesHeader + kPesPtsOffset, packet.pts() + offset);
    if (packet.hasDts) {
        std::uint8_t* dts = packet.pesHeader + kPesDtsOffset;
        writePesTimestamp(dts, readPesTimestamp(dts) + offset);
    }
}

}  // namespace

bool stepClock(TsBytes* stream, std::int64_t at, std::int64_t offset) {
    bool stepped = false;
    forEachPacket(stream, [&](TsPacket& packet) {
        // Once set, this stays set, so later packets move whatever their own PTS or kind. It is
        // updated before the two writes below, which makes the triggering packet's own PCR and PES
        // move too.
        stepped = stepped || (packet.pesHeader && packet.kind == PesKind::kVideo &&
                              packet.pts() >= wrapped(at));
        if (stepped && packet.pcr) {
            writePcrBase(packet.pcr, readPcrBase(packet.pcr) + offset);
        }
        if (stepped && packet.pesHeader) {
            movePes(packet, offset);
        }
        return true;
    });
    return stepped;
}

bool stampOnePes(TsBytes* stream, PesKind kind, std::int64_t at, std::int64_t timestamp) {
    bool stamped = false;
    forEachPacket(stream, [&](TsPacket& packet) {
        if (packet.pesHeader && packet.kind == kind && packet.pts() >= wrapped(at)) {
            // The difference serves as the offset: PTS 1000 and DTS 400 stamped 5000 move by 4000,
            // to 5000 and 4400. The PCR is not touched.
            movePes(packet, timestamp - packet.pts());
            stamped = true;
        }
        return !stamped;
    });
    return stamped;
}

TsBytes strangersPesStart(const TsBytes& stream, std::int64_t timestamp) {
    TsBytes copy = stream;
    int videoPid = kNoPid;
    forEachPacket(&copy, [&](TsPacket& packet) {
        if (packet.pesHeader && packet.kind == PesKind::kVideo) {
            videoPid = packet.pid;
        }
        return videoPid == kNoPid;
    });
    if (videoPid == kNoPid) {
        return {};
    }
    // Filled up front, so what the header does not cover is filler and the packet needs no
    // adaptation field.
    TsBytes packet(kTsPacketSize, 0xFF);
    const std::uint8_t header[] = {
        kSyncByte, static_cast<std::uint8_t>(0x40 | (videoPid >> 8)),
        static_cast<std::uint8_t>(videoPid & 0xFF),
        0x10,  // payload only, continuity counter 0
        0x00, 0x00, 0x01, kVideoStreamIdFirst, 0x00,
        0x00,        // unbounded length, as video PES have it
        0x80, 0x80,  // a PTS alone
        static_cast<std::uint8_t>(kPesTimestampSize), 0x21, 0x00, 0x01, 0x00, 0x01,
        // An H.264 access unit delimiter: the parser starts a picture here.
        0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
    std::copy(std::begin(header), std::end(header), packet.begin());
    // Skips the 4-byte TS header. The 0x2 in the upper half of the header's 0x21 survives the
    // write and marks a PTS alone.
    writePesTimestamp(packet.data() + 4 + kPesPtsOffset, timestamp);
    return packet;
}

}  // namespace test_support
