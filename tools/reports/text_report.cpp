/*
 * Lays out the results of a probe as plain text for a terminal: the camera record, a table of
 * channels, remarks on what went wrong, and the closing figures. probeReportAsText() joins the
 * sections in reading order from small helpers, many of which return an empty string when they
 * have nothing to say, so the caller can append them without a test. The helpers read the finished
 * report and keep no state. The remaining public functions print parts that also stand alone, such
 * as the record or the table of several cameras.
 */
#include "reports/text_report.h"

#include <cstdarg>
#include <cstdio>

#include "reports/codec_names.h"

namespace plugin_host {

namespace {

// The attribute lets the compiler check each call's arguments against its pattern, as it does for
// printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The result holds at most 511 characters; vsnprintf cuts the rest, a closing newline included.
// Text of unknown length is therefore mostly joined with + instead of passed through here.
std::string format(const char* pattern, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(line, sizeof line, pattern, arguments);
    va_end(arguments);
    return line;
}

// Record texts come from the user and the network: keep control bytes off the terminal.
std::string printable(std::string value) {
    for (char& character : value) {
        // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20. The
        // cast keeps them out of the test, so UTF-8 letters pass unchanged while tabs, newlines
        // and escape bytes become '?'.
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7f) {
            character = '?';
        }
    }
    // An empty field gets a visible word, so that a blank after its label is not mistaken for a
    // printing error.
    return value.empty() ? "(empty)" : value;
}

// Six decimals keep the full microsecond: 1500001 becomes "1.500001".
std::string seconds(std::int64_t microseconds) {
    return format("%.6f", static_cast<double>(microseconds) / 1e6);
}

const char* endText(ProbeEnd end) {
    switch (end) {
        case ProbeEnd::NoStream:
            return "no stream opened";
        case ProbeEnd::StreamEnded:
            return "the stream ended";
        case ProbeEnd::PacketLimit:
            return "packet limit reached";
        case ProbeEnd::TimeUp:
            return "time limit reached";
        case ProbeEnd::Signal:
            // Leaves the switch for the return below it, which also gives the function a result
            // for a value outside the enumeration.
            break;
    }
    return "stopped by a signal";
}

std::string audioFormatAsText(const ulocip::AudioFormat& audio) {
    std::string text = "Audio format\n";
    text += format("  codec                  %s\n", compressionTypeName(audio.codec));
    text += format("  sample rate            %d Hz\n", audio.sampleRate);
    text += format("  bit rate               %d bit/s\n", audio.bitRate);
    text += format("  reserved4              %d\n", audio.reserved4);
    text += format("  channels               %d\n", audio.channels);
    text += format("  sample type            %s\n", sampleTypeName(audio.sampleType));
    text += format("  channel layout         0x%x\n", static_cast<unsigned>(audio.channelLayout));
    text += format("  reserved8              %d\n", audio.reserved8);
    text += format("  bits per coded sample  %d\n", audio.bitsPerCodedSample);
    return text;
}

// A null recording means that nothing was being recorded, and the table then has no "recorded"
// column at all; a recording that wrote nothing for a channel shows 0 there.
std::string channelTableAsText(const std::vector<ChannelSummary>& channels,
                               const RecordingReport* recording) {
    if (channels.empty()) {
        return "Channels\n  no packet received\n";
    }
    std::string text = "Channels\n";
    // The widths here must stay equal to those of the row pattern below, or the columns drift
    // apart. The optional heading " recorded" has nine characters, as many as a space and %8lld.
    text += format("  %-3s %-6s %-16s %8s %6s %12s %14s %14s %10s %5s%s\n", "ch", "type", "codec",
                   "packets", "key", "bytes", "first ts (s)", "last ts (s)", "mean (ms)", "gaps",
                   recording ? " recorded" : "");
    for (const ChannelSummary& summary : channels) {
        const ChannelCounters& counters = summary.counters;
        std::string written;
        if (recording) {
            written = format(" %8lld", recording->packetsWritten(counters.channel));
        }
        // The strings that seconds() returns live until the end of this whole statement, so their
        // c_str() pointers stay valid while format() reads them. The mean is kept in microseconds
        // and divided by 1000 for the millisecond column.
        text += format(
            "  %-3u %-6s %-16s %8lld %6lld %12llu %14s %14s %10.3f %5lld%s\n", counters.channel,
            dataPacketTypeName(counters.type), compressionTypeName(counters.codec),
            counters.packets, counters.keyPackets, static_cast<unsigned long long>(counters.bytes),
            seconds(counters.firstTimestampUs).c_str(), seconds(counters.lastTimestampUs).c_str(),
            summary.meanIntervalUs / 1000.0, summary.timestampGaps, written.c_str());
    }
    return text;
}

// Adds a plain "s" for every count but 1: "0 programs", "1 program", "2 programs". The noun must
// form its plural that way.
std::string countOf(long long count, const char* thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// One line for each channel whose codec hasHostCodec() rejects, audio and other channels included;
// noHostVideoAsText() speaks of the camera as a whole.
std::string unmappedCodecsAsText(const std::vector<ChannelSummary>& channels) {
    std::string text;
    for (const ChannelSummary& summary : channels) {
        const ChannelCounters& counters = summary.counters;
        if (!hasHostCodec(counters.codec)) {
            text += format(
                "Channel %u (%s): its codec has no host value (%s), so a server cannot decode "
                "it\n",
                counters.channel, dataPacketTypeName(counters.type),
                compressionTypeName(counters.codec));
        }
    }
    return text;
}

std::string programListText(const std::vector<unsigned>& programs) {
    std::string text;
    for (const unsigned program : programs) {
        // The separator goes before each number but the first, so programs 1, 2 and 5 give "1, 2,
        // 5" with nothing to trim at the end.
        text += (text.empty() ? "" : ", ") + std::to_string(program);
    }
    return text;
}

// The packets do not say which program of a transport stream they came from: this program's
// own socket read the stream's association table. Without one, a second channel of a kind
// is the sign of several programs.
std::string programsAsText(const ProbeReport& report) {
    constexpr char kLayoutRule[] =
        "the plug-in makes one camera of them all, numbering every video stream first, then "
        "every audio stream";
    // The association table is the better evidence, so it is used first. With two or more programs
    // the text depends on whether the address chose one: then the camera is that program alone,
    // else the layout rule explains the channel numbers.
    if (report.programs.size() > 1) {
        const std::string programs = "The transport stream carries " +
                                     countOf(long(report.programs.size()), "program") + " (" +
                                     programListText(report.programs) + "): ";
        if (report.chosenProgram) {
            return programs + "the camera is program " + std::to_string(*report.chosenProgram) +
                   " alone (program=" + std::to_string(*report.chosenProgram) + ")\n";
        }
        return programs + kLayoutRule +
               "; program=N in the address makes the camera program N alone\n";
    }
    // A transport stream with at most one listed program ends here: several channels of a kind
    // then are not taken as a sign of several programs.
    if (report.transportStream) {
        return {};
    }
    long long video = 0;
    long long audio = 0;
    for (const ChannelSummary& summary : report.channels) {
        // Each comparison adds 1 or 0. Channels of other types count in neither sum.
        video += summary.counters.type == ulocip::DATA_PACKET_VIDEO;
        audio += summary.counters.type == ulocip::DATA_PACKET_AUDIO;
    }
    // One video and one audio channel are an ordinary camera and give no remark. One video and two
    // audio channels pass this test and read "1 video channel and 2 audio channels: ...".
    if (video < 2 && audio < 2) {
        return {};
    }
    return countOf(video, "video channel") + " and " + countOf(audio, "audio channel") +
           ": the stream may carry several programs; " + kLayoutRule + "\n";
}

std::string audioWithoutDataAsText(const ProbeReport& report) {
    // audioWithoutData() is true only when audioFormat is set, which is what allows the
    // dereference below. Keep this test first.
    if (!report.audioWithoutData()) {
        return {};
    }
    return std::string("The stream lists an audio stream (") +
           compressionTypeName(report.audioFormat->codec) +
           ") that carried no data: no packet of it arrived\n";
}

std::string socketsAsText(const ProbeReport& report) {
    std::string text;
    // The drop count is printed only along with the buffer size, so without a size neither
    // appears.
    if (report.receiveBufferBytes) {
        text += format(
            "Plug-in's socket: %d bytes of receive buffer granted, %lld datagram(s) "
            "dropped by the kernel for want of room\n",
            *report.receiveBufferBytes, report.kernelDrops);
    }
    if (!report.interfacesWithOtherContent.empty()) {
        std::string names;
        for (const std::string& name : report.interfacesWithOtherContent) {
            names += (names.empty() ? "" : ", ") + name;
        }
        text += "The group arrives with other datagrams on " + names +
                " than on another interface (another sender reusing the group there): the "
                "plug-in does not merge such paths, and receives the stream from one\n";
    }
    // Tells whether the group's datagrams reached this host at all while the opens failed. A
    // receive error replaces the counts, since a socket that could not receive has nothing to
    // count. The temporary strings behind both c_str() calls last until the outer format()
    // returns.
    if (report.failedOpens > 0) {
        text += format("While the opens failed, this program's own socket on the group %s\n",
                       report.receiveError.empty()
                           ? format("received %lld datagram(s) (%lld bytes)",
                                    report.failedOpenDatagrams, report.failedOpenBytes)
                                 .c_str()
                           : ("could not receive it: " + report.receiveError).c_str());
    }
    return text;
}

std::string firstPacketsAsText(const ProbeReport& report) {
    // Without a first packet the whole line is dropped. With one, a missing key frame time prints
    // as "never", for example "First packet after 0.250 s, first key frame never".
    if (!report.firstPacketSeconds) {
        return {};
    }
    return format("First packet after %.3f s, first key frame %s\n", *report.firstPacketSeconds,
                  report.firstKeyFrameSeconds
                      ? format("after %.3f s", *report.firstKeyFrameSeconds).c_str()
                      : "never");
}

// Stays silent when no video came at all, because videoWithoutHostCodec() needs at least one video
// channel and none with a host codec.
std::string noHostVideoAsText(const ProbeReport& report) {
    if (!report.videoWithoutHostCodec()) {
        return {};
    }
    return std::string("No video channel has a host codec: a server cannot show this camera") +
           (report.recording ? ", and the recording holds no video" : "") + "\n";
}

}  // namespace

std::string ffmpegMessagesAsText(const FfmpegMessageCounts& counts) {
    // Either count above zero brings the sentence with both numbers, so one warning alone reads "1
    // warning and 0 errors".
    if (counts.warnings == 0 && counts.errors == 0) {
        return {};
    }
    return "FFmpeg reported " + countOf(counts.warnings, "warning") + " and " +
           countOf(counts.errors, "error") + " (--ffmpeg-log warning shows them)\n";
}

std::string receiveEndpointAsText(const ReceiveEndpoint& endpoint) {
    return "Receives\n  group " + printable(endpoint.group) + ", port " +
           std::to_string(endpoint.port) + "\n";
}

std::string cameraOverviewAsText(const std::vector<CameraOutcome>& cameras) {
    std::string text = "Cameras\n";
    text += format("  %-4s %-16s %8s %12s %16s  %s\n", "exit", "reason", "packets", "first (s)",
                   "first key (s)", "url");
    // Hides the function of the same name within this body: this one takes optional seconds and
    // prints three decimals, the other takes microseconds.
    const auto seconds = [](const std::optional<double>& value) {
        return value ? format("%.3f", *value) : std::string("-");
    };
    for (const CameraOutcome& camera : cameras) {
        // A camera without a report still gets its row, with 0 packets and "-" for both times, so
        // that its exit code and reason are seen. The URL comes last because its length varies and
        // would push later columns aside.
        const ProbeReport* report = camera.report ? &*camera.report : nullptr;
        text += format("  %-4d %-16s %8lld %12s %16s  %s\n", camera.exit.code,
                       exitReasonName(camera.exit.code), report ? report->packets() : 0,
                       report ? seconds(report->firstPacketSeconds).c_str() : "-",
                       report ? seconds(report->firstKeyFrameSeconds).c_str() : "-",
                       printable(camera.url).c_str());
    }
    return text;
}

// Each field goes through recordText(), which stops at the field's size if no terminator is found,
// and then through printable(). The password is the exception: only its first byte is tested, and
// a fixed row of stars hides both its text and its length.
std::string cameraRecordAsText(const ulocip::CameraInfo& camera) {
    std::string text = "Camera record\n";
    text += "  model name  " + printable(recordText(camera.modelName)) + "\n";
    text += "  unique id   " + printable(recordText(camera.uniqueId)) + "\n";
    text += "  url         " + printable(recordText(camera.url)) + "\n";
    text += "  aux text    " + printable(recordText(camera.auxText)) + "\n";
    text += "  spare text  " + printable(recordText(camera.spareText)) + "\n";
    text += "  login       " + printable(recordText(camera.login)) + "\n";
    text += std::string("  password    ") + (camera.password[0] ? "********" : "(empty)") + "\n";
    return text;
}

std::string probeReportAsText(const ProbeReport& report) {
    std::string text = cameraRecordAsText(report.camera) + "\n";
    if (report.audioFormat) {
        text += audioFormatAsText(*report.audioFormat) + "\n";
    }
    const RecordingReport* recording = report.recording ? &*report.recording : nullptr;
    text += channelTableAsText(report.channels, recording) + "\n";
    for (const ChannelSummary& summary : report.channels) {
        // Backward steps have no column in the channel table, so a channel that has them is named
        // here.
        if (summary.timestampBackwards > 0) {
            text += format("Channel %u: %lld timestamp(s) went backwards\n",
                           summary.counters.channel, summary.timestampBackwards);
        }
    }
    // Each of these four is empty or ends with its own newline, so they can be joined in any
    // number without leaving blank lines.
    text += unmappedCodecsAsText(report.channels) + noHostVideoAsText(report) +
            programsAsText(report) + audioWithoutDataAsText(report);
    text += format(
        "Read for %.1f s: %d open(s), %d failed open(s), %lld failed read(s), "
        "%d reconnect(s); end: %s\n",
        report.elapsedSeconds, report.opens, report.failedOpens, report.readsFailed,
        report.reconnects, endText(report.end));
    text += firstPacketsAsText(report);
    // An empty error means that the file was written, and then the skipped packets are told;
    // otherwise the error takes their place. The path and the error are joined with +, so
    // format()'s length limit does not cut them.
    if (recording) {
        text +=
            "Recording " + recording->path + ": " +
            (recording->error.empty() ? format("%lld packet(s) skipped", recording->skippedPackets)
                                      : "failed: " + recording->error) +
            "\n";
    }
    text += socketsAsText(report);
    // The counts are absent when they do not belong to this one camera; ffmpegMessagesAsText() is
    // public so that they can be printed apart from a report.
    return report.ffmpegMessages ? text + ffmpegMessagesAsText(*report.ffmpegMessages) : text;
}

}  // namespace plugin_host
