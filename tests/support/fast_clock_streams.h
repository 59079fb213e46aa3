#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// A camera's clock as a remux sets it: every timestamp of the source (decoding and
// presentation, every stream) becomes
//     firstTimestamp + (timestamp - the source's earliest decoding timestamp) * speedUp
// in the output stream's time base (90 kHz for MPEG-TS, milliseconds for Matroska). The
// pictures and sounds stay as the source has them; only the clock runs at another rate
// and from another start. Nothing depends on the wall clock.
struct CameraClock {
    std::int64_t firstTimestamp = 0;
    std::int64_t speedUp = 1;
};

// Remuxes the source file into outputPath, in the container named by formatName ("mpegts",
// "matroska"), with the clock rewritten. False, with the reason on stderr, on failure.
bool remuxWithClock(const std::string& sourcePath, const std::string& outputPath,
                    const char* formatName, const CameraClock& clock);

// Fast-clock streams of H.264 video (25 frames/s, no B-frames) and AAC audio, made once per
// build tree from a stream of the ffmpeg command; an empty path on failure.

// MPEG-TS, 3 s of stream during which its 33-bit 90 kHz counter passes its wrap three times
// and more: from ten hours on, the clock runs kWrappingSpeedUp times fast.
constexpr std::int64_t kWrappingSpeedUp = 120000;
std::string wrappingTsStream();
// MPEG-TS at the normal rate, opening 2.04 s before its counter wraps: libavformat then
// gives its first timestamps as negative numbers.
constexpr std::int64_t kNearWrapFirstTimestamp = (std::int64_t{1} << 33) - 183600;
std::string nearWrapTsStream();
// Matroska at the normal rate whose millisecond timestamps run past the top of the signed
// 64-bit microsecond range 1.5 s into the stream.
constexpr std::int64_t kTopOfRangeMilliseconds = INT64_MAX / 1000;
std::string topOfRangeMatroskaStream();

// MPEG-TS at the normal rate, 10 s, its 90 kHz clock starting at firstTimestamp.
std::string tenSecondTsStream(std::int64_t firstTimestamp);
constexpr int kTenSecondStreamFrames = 250;

// The source of these streams: H.264 and AAC in MPEG-TS, 3 s, 25 frames/s.
std::string fastClockSourceStream();
constexpr int kFastClockSourceFrames = 75;

}  // namespace test_support
