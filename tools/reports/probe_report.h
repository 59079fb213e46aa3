#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin_api.h"
#include "reports/stream_statistics.h"

namespace plugin_host {

struct RecordingReport {
    std::string path;
    std::map<unsigned, long long> packetsPerChannel;
    long long skippedPackets = 0;  // not written: before the first key frame, late or unusable
    std::string error;             // empty when the file was written

    long long packetsWritten(unsigned channel) const {
        const auto found = packetsPerChannel.find(channel);
        return found == packetsPerChannel.end() ? 0 : found->second;
    }
};

// Why a probe stopped reading.
enum class ProbeEnd { NoStream, StreamEnded, PacketLimit, TimeUp, Signal };

// Everything a probe found out, for the table or the JSON object.
struct ProbeReport {
    std::string url;
    ulocip::CameraInfo camera{};
    std::optional<ulocip::AudioFormat> audioFormat;
    std::vector<ChannelSummary> channels;
    long long readsFailed = 0;
    int reconnects = 0;
    ProbeEnd end = ProbeEnd::NoStream;
    int opens = 0;        // live stream requests that gave a reader
    int failedOpens = 0;  // live stream requests that gave none
    // What the program's own socket on the group received while the opens that failed ran.
    long long failedOpenDatagrams = 0;
    long long failedOpenBytes = 0;
    // Why that socket could not receive the group, the step and the reason; else empty.
    std::string receiveError;
    // The plug-in's sockets as the kernel saw them: the last one's granted buffer, and the
    // datagrams dropped for want of room, summed over every socket (one per open).
    std::optional<int> receiveBufferBytes;
    long long kernelDrops = 0;
    double elapsedSeconds = 0;
    std::optional<RecordingReport> recording;
    // FFmpeg's messages during the run, shown or not.
    long long ffmpegErrors = 0;
    long long ffmpegWarnings = 0;

    long long packets() const {
        long long total = 0;
        for (const ChannelSummary& channel : channels) {
            total += channel.counters.packets;
        }
        return total;
    }

    // By SIGINT or SIGTERM.
    bool interrupted() const { return end == ProbeEnd::Signal; }
};

// A text field of a record, read no further than its own size.
template <std::size_t Size>
std::string recordText(const char (&field)[Size]) {
    return std::string(field, ::strnlen(field, Size));
}

}  // namespace plugin_host
