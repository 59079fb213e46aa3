#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace plugin_host {

// How long a probe waits after an open that failed before the next one: such an open may
// fail again at once.
inline constexpr std::chrono::seconds kPauseAfterFailedOpen{1};

// What a probe of one camera is asked to do; the program fills it from its command line.
struct ProbeSettings {
    std::string url;
    bool audio = false;                // ask the plug-in for audio too
    std::optional<long long> packets;  // stop after this many packets
    bool showPackets = false;          // one line per packet
    bool packetLinesOnStderr = false;  // leaving stdout to the JSON document
    std::string packetLinePrefix;      // names the camera when several are read at once
    int reconnects = 0;                // further opens after the stream ended or an open failed
};

}  // namespace plugin_host
