#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// MPEG-TS bytes with their timestamps edited where they are written, in the PES headers and
// the PCRs, as a faulty camera or a stranger on the group sends them; what a remux cannot
// make, since muxers refuse timestamps that step back. Timestamps are 90 kHz ticks, taken
// modulo the 33-bit range when written.
using TsBytes = std::vector<std::uint8_t>;

constexpr std::int64_t kTsTicksPerSecond = 90000;
constexpr std::int64_t kTsTimestampRange = std::int64_t{1} << 33;

enum class PesKind { kVideo, kAudio };

// The camera's clock stepping by offset: every PTS, DTS and PCR from the first PES of the
// video whose PTS is at or past `at` to the end. False when no such PES is found.
bool stepClock(TsBytes* stream, std::int64_t at, std::int64_t offset);

// One PES of the kind, the first whose PTS is at or past `at`, stamped `timestamp` (its DTS
// keeps its distance to the PTS); everything else as it was. False when none is found.
bool stampOnePes(TsBytes* stream, PesKind kind, std::int64_t at, std::int64_t timestamp);

// One TS packet as a stranger could send it on its own: a PES start on the stream's video
// PID with the PTS `timestamp`, its payload the start of an H.264 picture (an access unit
// delimiter) and filler. Empty when the stream has no video PES.
TsBytes strangersPesStart(const TsBytes& stream, std::int64_t timestamp);

}  // namespace test_support
