/*
 * Turns a finished probe's report into an exit code and a sentence for the operator. probeExitOf()
 * tests the failures from the worst to the mildest and returns at the first that applies, so a
 * later test can rely on the earlier ones not having applied. When no packet came,
 * noPacketMessage() words the reason and passes a probe that opened no stream on to
 * noStreamMessage(). The functions share no state and leave the report unchanged.
 */
#include "probe/probe_exit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "live_stream_timing.h"

namespace plugin_host {

namespace {

bool stopAsked(const ProbeReport& report) {
    return report.end == ProbeEnd::Signal || report.end == ProbeEnd::TimeUp;
}

std::string datagramsText(long long datagrams, long long bytes) {
    return std::to_string(datagrams) + " datagram(s) (" + std::to_string(bytes) + " bytes)";
}

// The plug-in reports only that nothing came; the program's own socket on the group tells
// which of the usual causes it was.
std::string noStreamMessage(const ProbeReport& report) {
    // Quoted by the branches after the receive error; that error explains itself without a count.
    const std::string received =
        report.failedOpenDatagrams == 0
            ? std::string("no datagram arrived on the group's port")
            : datagramsText(report.failedOpenDatagrams, report.failedOpenBytes) + " arrived";
    const std::string start = "no stream could be opened from " + report.url + ": ";
    if (!report.receiveError.empty()) {
        return start + "the system refuses to receive the group (" + report.receiveError + ")";
    }
    // Tested before the timeout message: a stop may cut the wait short, and then nothing can be
    // said about the full receive timeout.
    if (stopAsked(report)) {
        return "stopped before a stream was open; " + received;
    }
    if (report.failedOpenDatagrams == 0) {
        return start + received + " within the " + receiveTimeoutText() +
               " receive timeout; check the route and interface of the group, IGMP snooping "
               "and firewalls";
    }
    // Datagrams did arrive from here on. With programs 1 and 2 listed and 3 in the address, the
    // text ends "program(s) 1, 2, and the address chose program 3". An empty list skips this
    // branch, since it cannot show that the choice was wrong.
    const auto& programs = report.programs;
    if (report.transportStream && report.chosenProgram && !programs.empty() &&
        std::find(programs.begin(), programs.end(), *report.chosenProgram) == programs.end()) {
        std::string listed;
        for (const unsigned program : programs) {
            listed += (listed.empty() ? "" : ", ") + std::to_string(program);
        }
        return start + received + " but made no stream: they hold an MPEG transport stream of " +
               "program(s) " + listed + ", and the address chose program " +
               std::to_string(*report.chosenProgram);
    }
    if (report.transportStream) {
        return start + received + " but made no stream: they hold an MPEG transport stream" +
               (report.programs.empty()
                    ? std::string(" without a program association table")
                    : ", but no video or audio stream of it gave a packet within the " +
                          receiveTimeoutText() + " receive timeout");
    }
    return start + received +
           " but made no stream: they hold no container with timestamps that FFmpeg "
           "recognises (MPEG-TS, for example)";
}

// The encoder reports the stream's audio format whether or not audio was asked for.
bool streamHasAudio(const ProbeReport& report) {
    // Either sign is enough: CODEC_NONE with channels above 0 still counts as audio.
    return report.audioFormat &&
           (report.audioFormat->codec != ulocip::CODEC_NONE || report.audioFormat->channels > 0);
}

std::string noPacketMessage(const ProbeReport& report, bool audioAsked) {
    if (report.opens == 0) {
        return noStreamMessage(report);
    }
    std::string message = "the stream opened but delivered no video or audio packet" +
                          std::string(report.interrupted() ? " before the stop" : "");
    // A stream with nothing but audio looks silent to a probe without --audio, so the hint is
    // given in that case alone.
    if (!audioAsked && streamHasAudio(report)) {
        message += "; it carries audio, which only --audio receives";
    }
    return message;
}

}  // namespace

std::string receiveTimeoutText() {
    // The double keeps fractions of a second and %g drops trailing zeros: 2500 ms would read "2.5
    // s", not "2 s" or "2.500000 s".
    const auto timeout = std::chrono::duration<double>(ulocip::kLiveStreamReceiveTimeout);
    char text[32];
    std::snprintf(text, sizeof text, "%g s", timeout.count());
    return text;
}

ExitStatus probeExitOf(const ProbeReport& report, const std::string& setupError, bool audioAsked) {
    if (!setupError.empty()) {
        return {kExitNoStream, setupError};
    }
    if (report.packets() == 0) {
        return {kExitNoStream, noPacketMessage(report, audioAsked)};
    }
    // Packets did arrive from here on. This comes before the recording's own error because
    // kExitNoHostCodec ranks worse than kExitRecordingFailed in worseExitCode().
    if (report.videoWithoutHostCodec()) {
        return {kExitNoHostCodec,
                "the camera's video is in no codec the host knows: a server cannot show it" +
                    std::string(report.recording ? "; the recording holds no video" : "")};
    }
    if (report.recording && !report.recording->error.empty()) {
        return {kExitRecordingFailed,
                "recording " + report.recording->path + " failed: " + report.recording->error};
    }
    // The default status is kExitSuccess with an empty message; the printing code takes the empty
    // message as nothing to say.
    return {};
}

}  // namespace plugin_host
