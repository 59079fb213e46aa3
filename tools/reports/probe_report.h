#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin_api.h"
#include "program/exit_codes.h"
#include "reports/codec_names.h"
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

struct FfmpegMessageCounts {
    long long errors = 0;
    long long warnings = 0;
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
    // What that socket saw of the content during every open: an MPEG transport stream or
    // not, and the programs that its association table listed last.
    bool transportStream = false;
    std::vector<unsigned> programs;
    // The interfaces, by name, on which that socket received other datagrams on the group
    // than on another interface during an open: a path that the plug-in does not merge.
    std::vector<std::string> interfacesWithOtherContent;
    // The program that the address chose (program=N), if any.
    std::optional<unsigned> chosenProgram;
    // Whether the plug-in was asked for audio packets.
    bool audioEnabled = false;
    // The plug-in's sockets as the kernel saw them: the last one's granted buffer, and the
    // datagrams dropped for want of room, summed over every socket (one per open).
    std::optional<int> receiveBufferBytes;
    long long kernelDrops = 0;
    double elapsedSeconds = 0;
    // From the start of the probe, the open included; none when nothing came.
    std::optional<double> firstPacketSeconds;
    std::optional<double> firstKeyFrameSeconds;  // of a video channel
    std::optional<RecordingReport> recording;
    // FFmpeg's messages during the run, shown or not. FFmpeg's log is the process's: with
    // several cameras at once the counts belong to the run, not to one camera.
    std::optional<FfmpegMessageCounts> ffmpegMessages;

    long long packets() const {
        long long total = 0;
        for (const ChannelSummary& channel : channels) {
            total += channel.counters.packets;
        }
        return total;
    }

    // The layout has an audio stream (the format names its codec) but no packet of it came.
    bool audioWithoutData() const {
        if (!audioEnabled || !audioFormat || audioFormat->codec == ulocip::CODEC_NONE) {
            return false;
        }
        for (const ChannelSummary& channel : channels) {
            if (channel.counters.type == ulocip::DATA_PACKET_AUDIO) {
                return false;
            }
        }
        return opens > 0;
    }

    // By SIGINT or SIGTERM.
    bool interrupted() const { return end == ProbeEnd::Signal; }

    // Video came, but none of it in a codec the host knows: a server cannot show it.
    bool videoWithoutHostCodec() const {
        bool video = false;
        for (const ChannelSummary& channel : channels) {
            if (channel.counters.type == ulocip::DATA_PACKET_VIDEO) {
                if (hasHostCodec(channel.counters.codec)) {
                    return false;
                }
                video = true;
            }
        }
        return video;
    }
};

// One camera of a probe: its report, none when the plug-in refused its address or the
// probe could not start.
struct CameraOutcome {
    std::string url;
    std::optional<ProbeReport> report;
    ExitStatus exit;
};

// A text field of a record, read no further than its own size.
template <std::size_t Size>
std::string recordText(const char (&field)[Size]) {
    return std::string(field, ::strnlen(field, Size));
}

}  // namespace plugin_host
