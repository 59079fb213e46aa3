#pragma once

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

}  // namespace plugin_host
