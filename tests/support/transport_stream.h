#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kTsPacketSize = 188;
constexpr std::size_t kTsPayloadSize = 184;
constexpr int kNullPid = 0x1FFF;
constexpr std::uint8_t kPrivateDataStreamType = 0x06;

// One stream of a program map table.
struct ProgramMapEntry {
    std::uint8_t streamType;
    int pid;
    Bytes descriptors;
};

// An MPEG transport stream written packet by packet, as a broken or hostile sender would,
// or as an encoder adds what the ffmpeg command does not write.
class TransportStream {
public:
    // One packet: the payload (at most 184 bytes) after stuffing that fills the packet.
    void packet(int pid, bool unitStart, const std::uint8_t* payload, std::size_t size);
    // A payload spread over packets, the first one marked as the unit's start.
    void unit(int pid, const Bytes& payload);
    // A long section (PAT, PMT): its fields after the length, and the CRC.
    void section(int pid, std::uint8_t tableId, unsigned extension, const Bytes& fields);
    void programAssociation(const std::map<unsigned, int>& programMapPids);
    // Streams of one type, without descriptors; the first one carries the clock.
    void programMap(int pid, unsigned program, std::uint8_t streamType,
                    const std::vector<int>& elementaryPids);
    void programMapOf(int pid, unsigned program, int clockPid,
                      const std::vector<ProgramMapEntry>& entries);
    // A PES packet with a presentation timestamp in 90 kHz ticks.
    void pes(int pid, std::uint8_t streamId, std::int64_t pts, const Bytes& data);
    // A packet of another stream, as it is.
    void copy(const std::uint8_t* packet);

    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    std::map<int, int> m_continuity;
};

// Edits of a transport stream that the ffmpeg command wrote (its tables in one packet each):
// the program map tables are written anew, every other packet stays as it was.

// A private data stream (type 0x06, no descriptor: as many encoders send KLV metadata) on
// `pid`, after the program's own streams: a small PES beside each PES that starts on
// `clockPid`, with its timestamp.
Bytes withPrivateDataStream(const Bytes& stream, int pid, int clockPid);
// `count` streams of `streamType` listed before the program's own, which never carry a packet.
Bytes withSilentStreams(const Bytes& stream, int count, std::uint8_t streamType);

}  // namespace test_support
