/*
 * Recognises an MPEG transport stream in raw datagrams and reads the program numbers from its
 * association table. take() first checks the layout of the whole datagram and ignores it if that
 * does not fit, then passes each 188-byte packet to takePacket(), which replaces the program list
 * when it finds a complete table. The mutex guards both results, as one thread feeds datagrams
 * while others ask.
 */
#include "probe/stream_tables.h"

namespace plugin_host {

namespace {

constexpr std::size_t kPacketSize = 188;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::size_t kRtpHeaderSize = 12;
constexpr unsigned kRtpVersion2 = 0x80;
constexpr unsigned kAssociationPid = 0;
constexpr std::uint8_t kAssociationTableId = 0x00;
// Program 0 of the association table names the network information table.
constexpr unsigned kNetworkProgram = 0;

unsigned read16(const std::uint8_t* at) {
    return unsigned(at[0]) << 8 | at[1];
}

// Where whole transport stream packets begin in the datagram, or its size when they do not.
std::size_t packetsStart(const std::uint8_t* datagram, std::size_t size) {
    // A sync byte must stand at each 188-byte step and no bytes may be left over: 1316 bytes are 7
    // packets, 1320 are refused.
    const auto packetsFrom = [datagram, size](std::size_t start) {
        if (size <= start || (size - start) % kPacketSize != 0) {
            return false;
        }
        for (std::size_t at = start; at < size; at += kPacketSize) {
            if (datagram[at] != kSyncByte) {
                return false;
            }
        }
        return true;
    };
    if (packetsFrom(0)) {
        return 0;
    }
    // The top two bits hold the RTP version. Packets are looked for right after the fixed 12-byte
    // header: 1328 bytes are the header and 7 packets.
    if ((datagram[0] & 0xC0) == kRtpVersion2 && packetsFrom(kRtpHeaderSize)) {
        return kRtpHeaderSize;
    }
    return size;
}

}  // namespace

void StreamTables::take(const std::uint8_t* datagram, std::size_t size) {
    const std::size_t start = packetsStart(datagram, size);
    if (start == size) {
        return;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_transportStream = true;
    for (std::size_t at = start; at < size; at += kPacketSize) {
        takePacket(datagram + at);
    }
}

// An association table that starts and ends in this packet, as they all do in practice.
void StreamTables::takePacket(const std::uint8_t* packet) {
    const bool unitStart = (packet[1] & 0x40) != 0;
    const bool hasPayload = (packet[3] & 0x10) != 0;
    // The identifier is the low 13 bits of bytes 1 and 2; the upper three are flags.
    if ((read16(packet + 1) & 0x1FFF) != kAssociationPid || !unitStart || !hasPayload) {
        return;
    }
    std::size_t at = 4;
    // An adaptation field comes before the payload: one length byte, then that many bytes. The
    // length can reach 255, past the packet's end, hence the check that follows.
    if (packet[3] & 0x20) {
        at += 1 + std::size_t(packet[4]);
    }
    if (at >= kPacketSize) {
        return;
    }
    at += 1 + std::size_t(packet[at]);  // the pointer field
    if (at + 8 > kPacketSize || packet[at] != kAssociationTableId) {
        return;
    }
    // The 12-bit length counts the bytes after itself, hence the 3. A table of one program has
    // length 13: 5 bytes of header, 4 of entry and 4 of checksum, which ends it at + 16 and leaves
    // one entry at + 8.
    const std::size_t sectionEnd = at + 3 + (read16(packet + at + 1) & 0x0FFF);
    constexpr std::size_t kCrcSize = 4;
    if (sectionEnd > kPacketSize || sectionEnd < at + 8 + kCrcSize) {
        return;
    }
    // Built aside and stored at the end, so a packet dropped above leaves the former list in
    // place.
    std::vector<unsigned> programs;
    for (std::size_t entry = at + 8; entry + 4 <= sectionEnd - kCrcSize; entry += 4) {
        const unsigned program = read16(packet + entry);
        if (program != kNetworkProgram) {
            programs.push_back(program);
        }
    }
    m_programs = programs;
}

bool StreamTables::transportStream() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_transportStream;
}

std::vector<unsigned> StreamTables::programs() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_programs;
}

}  // namespace plugin_host
