#pragma once

#include <string>

namespace plugin_host {

// The program's exit codes, for scripts; new ones are added after the last.
// Packets received, the address taken, or help or the versions given.
inline constexpr int kExitSuccess = 0;
// A bad address or a bad option.
inline constexpr int kExitBadInput = 2;
// No stream could be opened, or it delivered no packet.
inline constexpr int kExitNoStream = 3;
// The plug-in cannot be loaded.
inline constexpr int kExitNoPlugin = 4;
// Packets arrived, but the recording asked for could not be written.
inline constexpr int kExitRecordingFailed = 5;
// The camera sends video, none of it in a codec the host knows: a server cannot show it.
inline constexpr int kExitNoHostCodec = 6;

// How a run, or one camera's probe, ended: the code and, unless it succeeded, why.
struct ExitStatus {
    int code = kExitSuccess;
    std::string message;
};

// The code's name in the JSON documents: "ok", "bad_input", "no_stream", "no_plugin",
// "recording_failed" or "no_host_codec".
const char* exitReasonName(int code);

// Of two cameras' codes, the one further from a camera that a server shows and records:
// success, then a failed recording, video without a host codec, no stream, a refused
// address, and worst of all no plug-in.
int worseExitCode(int first, int second);

}  // namespace plugin_host
