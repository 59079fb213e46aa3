/*
 * Builds MPEG transport streams out of payloads and edits existing streams by passing their
 * packets through a new builder. The table and PES writers assemble a payload and give it to unit,
 * which cuts it up for packet, where headers, stuffing and continuity counters are made. The edits
 * share rewritten: it learns the program map PIDs from the association tables, encodes a map it
 * can parse anew after a callback has changed it, and copies other packets whole. An association
 * table therefore has to come before the maps it names.
 */
#include "transport_stream.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

namespace test_support {

namespace {

constexpr std::uint8_t kSyncByte = 0x47;
constexpr int kAssociationPid = 0;
constexpr std::uint8_t kProgramMapTableId = 0x02;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
constexpr int kFirstSilentPid = 0x200;

// The CRC of MPEG-2 sections: polynomial 0x04C11DB7, no reflection, start 0xFFFFFFFF.
std::uint32_t sectionCrc(const Bytes& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= std::uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
        }
    }
    return crc;
}

void append16(Bytes* bytes, unsigned value) {
    bytes->push_back(std::uint8_t(value >> 8));
    bytes->push_back(std::uint8_t(value));
}

unsigned read16(const std::uint8_t* at) {
    return unsigned(at[0]) << 8 | at[1];
}

int pidOf(const std::uint8_t* packet) {
    return int(read16(packet + 1) & 0x1FFF);
}

bool startsUnit(const std::uint8_t* packet) {
    return (packet[1] & 0x40) != 0;
}

// Where the payload starts within the packet, past an adaptation field; nullopt without one.
std::optional<std::size_t> payloadOffset(const std::uint8_t* packet) {
    const int control = (packet[3] >> 4) & 0x3;
    if (!(control & 0x1)) {
        return std::nullopt;
    }
    // The length byte at 4 does not count itself, so a field of 7 bytes puts the payload at 12. A
    // length of 183 gives 188, which is past the packet and yields nullopt.
    const std::size_t offset = (control & 0x2) ? 5 + std::size_t(packet[4]) : 4;
    return offset < kTsPacketSize ? std::optional<std::size_t>(offset) : std::nullopt;
}

// The section that starts in this packet, from its table id up to its CRC (excluded).
std::optional<Bytes> sectionIn(const std::uint8_t* packet) {
    const std::optional<std::size_t> offset = payloadOffset(packet);
    if (!offset || !startsUnit(packet)) {
        return std::nullopt;
    }
    // The first payload byte counts the bytes to skip before the section: with the payload at 4
    // and a count of 0 it starts at 5.
    const std::size_t start = *offset + 1 + packet[*offset];
    if (start + 3 > kTsPacketSize) {
        return std::nullopt;
    }
    const std::size_t length = read16(packet + start + 1) & 0x0FFF;
    // The length counts what follows it, five more header bytes and the CRC's four at least, hence
    // 9. A section that runs on into another packet is refused too, and rewritten then copies its
    // packets unchanged.
    if (length < 9 || start + 3 + length > kTsPacketSize) {
        return std::nullopt;
    }
    return Bytes(packet + start, packet + start + 3 + length - 4);
}

struct ProgramMap {
    unsigned program;
    int clockPid;
    std::vector<ProgramMapEntry> entries;
};

// Takes a section without its CRC, as sectionIn returns it. The program's own descriptors are
// skipped and not stored, so a map written again from the result has none.
std::optional<ProgramMap> parseProgramMap(const Bytes& section) {
    if (section.size() < 12 || section[0] != kProgramMapTableId) {
        return std::nullopt;
    }
    ProgramMap map{read16(&section[3]), int(read16(&section[8]) & 0x1FFF), {}};
    std::size_t at = 12 + (read16(&section[10]) & 0x0FFF);
    while (at + 5 <= section.size()) {
        const std::size_t descriptorsLength = read16(&section[at + 3]) & 0x0FFF;
        const std::size_t end = std::min(section.size(), at + 5 + descriptorsLength);
        map.entries.push_back({section[at], int(read16(&section[at + 1]) & 0x1FFF),
                               Bytes(section.begin() + std::ptrdiff_t(at + 5),
                                     section.begin() + std::ptrdiff_t(end))});
        at = end;
    }
    return map;
}

std::set<int> programMapPids(const std::uint8_t* packet) {
    std::set<int> pids;
    const std::optional<Bytes> section = sectionIn(packet);
    if (!section || (*section)[0] != 0x00) {
        return pids;
    }
    for (std::size_t at = 8; at + 4 <= section->size(); at += 4) {
        if (read16(&(*section)[at]) != 0) {  // program 0 names the network table
            pids.insert(int(read16(&(*section)[at + 2]) & 0x1FFF));
        }
    }
    return pids;
}

// The presentation timestamp of the PES that starts in this packet.
std::optional<std::int64_t> presentationTimestamp(const std::uint8_t* packet) {
    const std::optional<std::size_t> offset = payloadOffset(packet);
    // Nine bytes of fixed PES header and five of timestamp have to lie in this packet, because the
    // reads below do not check again.
    if (!offset || !startsUnit(packet) || *offset + 14 > kTsPacketSize) {
        return std::nullopt;
    }
    const std::uint8_t* pes = packet + *offset;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80)) {
        return std::nullopt;
    }
    const std::uint8_t* pts = pes + 9;
    // Joins 3, 15 and 15 bits and shifts out the marker bit below each group. For 90000 the two
    // 16-bit words are 5 and 48929: 2 << 15 is 65536, and 24464 more make 90000.
    return (std::int64_t(pts[0] & 0x0E) << 29) | (std::int64_t(read16(pts + 1) >> 1) << 15) |
           std::int64_t(read16(pts + 3) >> 1);
}

// The stream with each program map table rewritten after `edit`, and with what `after`
// writes following each packet.
Bytes rewritten(const Bytes& stream, const std::function<void(ProgramMap*)>& edit,
                const std::function<void(const std::uint8_t*, TransportStream*)>& after) {
    TransportStream out;
    std::set<int> mapPids;
    for (std::size_t at = 0; at + kTsPacketSize <= stream.size(); at += kTsPacketSize) {
        const std::uint8_t* packet = &stream[at];
        if (packet[0] != kSyncByte) {
            continue;
        }
        const int pid = pidOf(packet);
        if (pid == kAssociationPid) {
            const std::set<int> named = programMapPids(packet);
            mapPids.insert(named.begin(), named.end());
        }
        std::optional<ProgramMap> map;
        if (mapPids.count(pid)) {
            if (const std::optional<Bytes> section = sectionIn(packet)) {
                map = parseProgramMap(*section);
            }
        }
        if (map) {
            edit(&*map);
            // The counter comes from the builder, which starts this PID at 0, and not from the
            // packet being replaced.
            out.programMapOf(pid, map->program, map->clockPid, map->entries);
        } else {
            out.copy(packet);
        }
        // The callback sees the packet as it was read, before any edit of the map, and its output
        // lands right behind it.
        after(packet, &out);
    }
    return out.bytes();
}

// A KLV item as metadata encoders send it: a 16-byte universal key, a BER length, a value.
Bytes metadataItem(std::int64_t pts) {
    Bytes item = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01,
                  0x0E, 0x01, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00};
    item.push_back(10);
    item.insert(item.end(), {0x02, 0x08});  // a timestamp tag of 8 bytes
    for (int shift = 56; shift >= 0; shift -= 8) {
        item.push_back(std::uint8_t(pts >> shift));
    }
    return item;
}

}  // namespace

void TransportStream::packet(int pid, bool unitStart, const std::uint8_t* payload,
                             std::size_t size) {
    // The size must not exceed 184, or this unsigned difference wraps around.
    const std::size_t stuffing = kTsPayloadSize - size;
    m_bytes.push_back(kSyncByte);
    m_bytes.push_back(std::uint8_t((unitStart ? 0x40 : 0) | (pid >> 8)));
    m_bytes.push_back(std::uint8_t(pid));
    // 0x30 announces an adaptation field before the payload, 0x10 a payload alone. The counter
    // runs per PID and its low four bits repeat after 16 packets.
    m_bytes.push_back(std::uint8_t((stuffing ? 0x30 : 0x10) | (m_continuity[pid]++ & 0x0F)));
    if (stuffing) {
        // The field's length byte is itself part of the stuffing: 84 missing bytes become a length
        // of 83, a flags byte and 82 fillers, while a single missing byte is just a length of 0.
        m_bytes.push_back(std::uint8_t(stuffing - 1));
        if (stuffing > 1) {
            m_bytes.push_back(0);
            m_bytes.insert(m_bytes.end(), stuffing - 2, 0xFF);
        }
    }
    m_bytes.insert(m_bytes.end(), payload, payload + size);
}

void TransportStream::unit(int pid, const Bytes& payload) {
    // 200 bytes become packets of 184 and 16, and an empty payload writes none.
    for (std::size_t at = 0; at < payload.size(); at += kTsPayloadSize) {
        packet(pid, at == 0, payload.data() + at, std::min(kTsPayloadSize, payload.size() - at));
    }
}

void TransportStream::section(int pid, std::uint8_t tableId, unsigned extension,
                              const Bytes& fields) {
    Bytes section = {tableId};
    // Counts five header bytes, the fields and the four CRC bytes, so empty fields give 9. The
    // bits above the low 12 are flags.
    append16(&section, 0xB000 | unsigned(5 + fields.size() + 4));
    append16(&section, extension);
    section.insert(section.end(), {0xC1, 0x00, 0x00});  // version 0, current, one section
    section.insert(section.end(), fields.begin(), fields.end());
    const std::uint32_t crc = sectionCrc(section);
    for (int shift = 24; shift >= 0; shift -= 8) {
        section.push_back(std::uint8_t(crc >> shift));
    }
    // Goes in after the CRC is computed, since the CRC covers the section from its table id and
    // not this byte.
    section.insert(section.begin(), 0x00);  // pointer field
    unit(pid, section);
}

void TransportStream::programAssociation(const std::map<unsigned, int>& programMapPids) {
    Bytes fields;
    for (const auto& [program, pid] : programMapPids) {
        append16(&fields, program);
        append16(&fields, 0xE000 | unsigned(pid));
    }
    section(kAssociationPid, 0x00, 1, fields);
}

void TransportStream::programMap(int pid, unsigned program, std::uint8_t streamType,
                                 const std::vector<int>& elementaryPids) {
    std::vector<ProgramMapEntry> entries;
    for (const int elementary : elementaryPids) {
        entries.push_back({streamType, elementary, {}});
    }
    // The list must not be empty, as its first PID becomes the clock's.
    programMapOf(pid, program, elementaryPids.front(), entries);
}

void TransportStream::programMapOf(int pid, unsigned program, int clockPid,
                                   const std::vector<ProgramMapEntry>& entries) {
    Bytes fields;
    append16(&fields, 0xE000 | unsigned(clockPid));
    append16(&fields, 0xF000);  // no program info
    for (const ProgramMapEntry& entry : entries) {
        fields.push_back(entry.streamType);
        append16(&fields, 0xE000 | unsigned(entry.pid));
        append16(&fields, 0xF000 | unsigned(entry.descriptors.size()));
        fields.insert(fields.end(), entry.descriptors.begin(), entry.descriptors.end());
    }
    section(pid, kProgramMapTableId, program, fields);
}

void TransportStream::pes(int pid, std::uint8_t streamId, std::int64_t pts, const Bytes& data) {
    Bytes pes = {0x00, 0x00, 0x01, streamId};
    // Eight header bytes follow the length field, three of flags and header length and five of
    // timestamp; a 27-byte item gives 35. The 16 bits hold up to 65527 bytes of data.
    append16(&pes, unsigned(8 + data.size()));
    pes.insert(pes.end(), {0x80, 0x80, 0x05});
    pes.push_back(std::uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    append16(&pes, unsigned(((pts >> 14) & 0xFFFE) | 1));
    append16(&pes, unsigned(((pts << 1) & 0xFFFE) | 1));
    pes.insert(pes.end(), data.begin(), data.end());
    unit(pid, pes);
}

void TransportStream::copy(const std::uint8_t* packet) {
    m_bytes.insert(m_bytes.end(), packet, packet + kTsPacketSize);
}

Bytes withPrivateDataStream(const Bytes& stream, int pid, int clockPid) {
    return rewritten(
        stream,
        [pid](ProgramMap* map) {
            map->entries.push_back({kPrivateDataStreamType, pid, {}});
        },
        [pid, clockPid](const std::uint8_t* packet, TransportStream* out) {
            if (pidOf(packet) != clockPid) {
                return;
            }
            if (const std::optional<std::int64_t> pts = presentationTimestamp(packet)) {
                out->pes(pid, kPrivateStream1, *pts, metadataItem(*pts));
            }
        });
}

Bytes withSilentStreams(const Bytes& stream, int count, std::uint8_t streamType) {
    return rewritten(
        stream,
        [count, streamType](ProgramMap* map) {
            std::vector<ProgramMapEntry> entries;
            for (int i = 0; i < count; ++i) {
                entries.push_back({streamType, kFirstSilentPid + i, {}});
            }
            // The program's own entries go behind the new ones, so a reader going through the map
            // in order meets the silent streams first.
            entries.insert(entries.end(), map->entries.begin(), map->entries.end());
            map->entries = entries;
        },
        [](const std::uint8_t*, TransportStream*) {});
}

}  // namespace test_support
