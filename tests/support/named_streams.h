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
// H.264 and AAC at a constant 4 Mbit/s, as cameras of constant rate send: the encoder fills
// its frames with filler data and the muxer pads with null packets, so that many datagrams
// have the bytes of an earlier one.
std::string constantRateH264AacStream();
// MPEG-2 video and MP2 at a constant 4 Mbit/s: another camera of constant rate, whose null
// packets pad its stream with the same bytes.
std::string constantRateMpeg2Mp2Stream();

// Cameras that once failed to open or lost frames, in MPEG-TS. The longer ones are meant to
// be sent at their own pace (kLiveStreamSeconds long), as a camera sends.
constexpr int kLiveStreamSeconds = 7;
// H.264 and AAC with a private data stream (type 0x06, KLV metadata) beside them.
std::string h264AacMetadataStream();
// H.264 at about this many Mbit/s and G.711 mu-law, which the ffmpeg command writes as
// private data that the demuxer cannot tell from any other.
std::string h264G711Stream(int megabitsPerSecond);
// AAC alone, and MPEG-4 Visual with AAC: short, sent at once.
std::string aacOnlyStream();
std::string mpeg4AacStream();
// H.264 and AAC whose first audio comes 3 s after the first picture.
std::string lateAudioStream();
// H.264 and AAC whose program map lists `count` private data streams before them, which
// never carry a packet.
std::string silentStreamsStream(int count);
// H.264 whose program map lists an AAC stream that never carries a packet.
std::string unsentAudioStream();
// Two cameras in one transport stream: program 1 with 320x240 video and 48 kHz audio,
// program 2 with 160x120 video and 44.1 kHz audio.
std::string twoProgramStream();

}  // namespace test_support
