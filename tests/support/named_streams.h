#pragma once

#include <string>

namespace test_support {

// Test streams made once per build tree by the ffmpeg command; empty path on failure.
std::string h264AacStream();
std::string mpeg2Mp2Stream();
std::string videoOnlyStream();
std::string hevcAacStream();
std::string rawH264Stream();
// Matroska with [audio, video, subtitle, video]: an unusual stream order. (A data stream
// in MPEG-TS would do as well, but makes FFmpeg probe the whole of a short stream.)
std::string unusualOrderStream();
// Video only, H.264, small frames: quick to probe.
std::string smallH264Stream();
// MPEG-2 video, every frame an intra frame of about 60 KB: fills the reader's arena fast.
std::string largeFrameStream();
// H.264 video in FLV, for a sender that switches container mid-way.
std::string flvStream();

}  // namespace test_support
