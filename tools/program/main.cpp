#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ffmpeg_compat.h"
#include "live_stream_timing.h"
#include "network/address_diagnosis.h"
#include "probe/live_probe.h"
#include "program/command_line.h"
#include "program/exit_codes.h"
#include "program/stop_watcher.h"
#include "recording/ffmpeg_log.h"
#include "recording/packet_recorder.h"
#include "reports/console.h"
#include "reports/json_report.h"
#include "reports/text_report.h"
#include "session/plugin_session.h"
#include "session/version_report.h"

namespace plugin_host {
namespace {

constexpr const char kProgram[] = "plugin-host";

void printError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

void printOut(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::string refusalMessage(const std::string& url) {
    std::string reason = explainRefusedAddress(url);
    if (reason.empty()) {
        reason = "it is not a udp:// address of a multicast group";
    }
    return "the plug-in refuses the address \"" + url + "\": " + reason;
}

// "5 s", from the plug-in's own figure.
std::string receiveTimeoutText() {
    const auto timeout = std::chrono::duration<double>(ulocip::kLiveStreamReceiveTimeout);
    char text[32];
    std::snprintf(text, sizeof text, "%g s", timeout.count());
    return text;
}

bool stopAsked(const ProbeReport& report) {
    return report.end == ProbeEnd::Signal || report.end == ProbeEnd::TimeUp;
}

std::string datagramsText(long long datagrams, long long bytes) {
    return std::to_string(datagrams) + " datagram(s) (" + std::to_string(bytes) + " bytes)";
}

// The plug-in reports only that nothing came; the program's own socket on the group tells
// which of the usual causes it was.
std::string noStreamMessage(const ProbeReport& report) {
    const std::string received =
        report.failedOpenDatagrams == 0
            ? std::string("no datagram arrived on the group's port")
            : datagramsText(report.failedOpenDatagrams, report.failedOpenBytes) + " arrived";
    const std::string start = "no stream could be opened from " + report.url + ": ";
    if (!report.receiveError.empty()) {
        return start + "the system refuses to receive the group (" + report.receiveError + ")";
    }
    if (stopAsked(report)) {
        return "stopped before a stream was open; " + received;
    }
    if (report.failedOpenDatagrams == 0) {
        return start + received + " within the " + receiveTimeoutText() +
               " receive timeout; check the route and interface of the group, IGMP snooping "
               "and firewalls";
    }
    return start + received +
           " but made no stream: they hold no container with timestamps that FFmpeg "
           "recognises (MPEG-TS, for example)";
}

std::string noPacketMessage(const ProbeReport& report) {
    if (report.opens == 0) {
        return noStreamMessage(report);
    }
    return "the stream opened but delivered no video or audio packet" +
           std::string(report.interrupted() ? " before the stop" : "");
}

int runCheck(const Options& options, const ulocip::CameraInfo* camera) {
    const std::string refusal = camera ? std::string() : refusalMessage(options.url);
    const std::vector<QueryKey> queryKeys = queryKeysOf(options.url);
    if (options.json) {
        printOut(checkResultAsJson(options.url, camera, queryKeys, refusal) + "\n");
    } else if (camera) {
        printOut(cameraRecordAsText(*camera) + queryKeysAsText(queryKeys));
    }
    if (!camera) {
        printError(refusal);
        return kExitBadInput;
    }
    return kExitSuccess;
}

void printProbeReport(const Options& options, const ProbeReport& report) {
    printOut(options.json ? probeReportAsJson(report) + "\n" : probeReportAsText(report));
}

std::string stoppingMessage(StopEffect effect) {
    std::string message = std::string(kProgram) + ": stopping";
    if (effect == StopEffect::AfterFirstOpen) {
        message += "; the first open cannot be interrupted and ends within " + receiveTimeoutText();
    }
    return message;
}

int probeExitCode(const ProbeReport& report) {
    if (report.packets() == 0) {
        printError(noPacketMessage(report));
        return kExitNoStream;
    }
    if (report.recording && !report.recording->error.empty()) {
        printError("recording " + report.recording->path + " failed: " + report.recording->error);
        return kExitRecordingFailed;
    }
    return kExitSuccess;
}

ProbeSettings probeSettingsOf(const Options& options) {
    ProbeSettings settings;
    settings.url = options.url;
    settings.audio = options.audio;
    settings.packets = options.packets;
    settings.showPackets = options.showPackets;
    // With --json, stdout carries the JSON object alone.
    settings.packetLinesOnStderr = options.json;
    settings.reconnects = options.reconnects;
    return settings;
}

int runProbe(const Options& options, const PluginSession& session,
             const ulocip::CameraInfo& camera) {
    Console console;
    // Before the recorder, whose muxer logs too; it lives until the summary is made.
    FfmpegLog ffmpegLog(options.ffmpegLogLevel,
                        [&](const std::string& line) { console.printLine(stderr, line); });
    std::unique_ptr<PacketRecorder> recorder;
    if (!options.recordPath.empty()) {
        std::string error;
        recorder = PacketRecorder::open(options.recordPath, &error);
        if (!recorder) {
            printError("--record: " + error);
            return kExitBadInput;
        }
    }
    for (const std::string& warning : addressWarnings(options.url)) {
        printError("note: " + warning);
    }
    LiveProbe probe(probeSettingsOf(options), &console, std::move(recorder));
    {
        StopWatcher watcher(
            [&](StopReason reason) {
                const StopEffect effect = probe.requestStop(
                    reason == StopReason::Signal ? ProbeEnd::Signal : ProbeEnd::TimeUp);
                if (reason == StopReason::Signal) {
                    console.printLine(stderr, stoppingMessage(effect));
                }
            },
            [&] {
                probe.tick();
                if (console.showsStatusLine()) {
                    console.setStatus(probe.statusText());
                }
            });
        if (!watcher.start()) {
            printError(std::string("cannot watch for Ctrl-C: ") + std::strerror(errno));
            return kExitNoStream;
        }
        if (options.seconds) {
            watcher.stopAfter(std::chrono::duration<double>(*options.seconds));
        }
        probe.run(session.discoveryManager(), camera);
    }
    console.clearStatus();
    ProbeReport report = probe.report();
    report.ffmpegErrors = ffmpegLog.errors();
    report.ffmpegWarnings = ffmpegLog.warnings();
    printProbeReport(options, report);
    if (!probe.setupError().empty()) {
        printError(probe.setupError());
        return kExitNoStream;
    }
    return probeExitCode(report);
}

std::string pluginPathOf(const Options& options) {
    return options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
}

int runVersion(const Options& options) {
    printOut(hostVersionText() + "\n");
    const std::string path = std::filesystem::path(pluginPathOf(options)).lexically_normal();
    std::string error;
    const std::string pluginVersion = pluginVersionText(path, &error);
    if (pluginVersion.empty()) {
        printError(error);
        return kExitNoPlugin;
    }
    printOut("plug-in " + path + ": version " + pluginVersion + "\n");
    return kExitSuccess;
}

int runCommand(const Options& options) {
    PluginSession session;
    if (!session.load(pluginPathOf(options))) {
        printError(session.error());
        return kExitNoPlugin;
    }
    ulocip::CameraInfo camera{};
    const bool accepted =
        session.checkAddress(options.url, options.login, options.password, &camera);
    if (options.command == Command::Check) {
        return runCheck(options, accepted ? &camera : nullptr);
    }
    if (!accepted) {
        printError(refusalMessage(options.url));
        return kExitBadInput;
    }
    return runProbe(options, session, camera);
}

}  // namespace
}  // namespace plugin_host

int main(int argc, char** argv) {
    using namespace plugin_host;
    // Before any thread exists, so that only the stop watcher ever sees the signals.
    if (!StopWatcher::blockStopSignals()) {
        printError("cannot block SIGINT and SIGTERM");
        return kExitNoStream;
    }
    // The recorder's muxers and the decoders that read a stream's format.
    ffmpeg_compat::registerComponents();
    const ParsedCommandLine parsed = parseCommandLine(argc, argv, std::getenv(kPasswordVariable));
    if (!parsed.error.empty()) {
        printError(parsed.error + " (see " + kProgram + " --help)");
        return kExitBadInput;
    }
    if (parsed.options.command == Command::Help) {
        printOut(usageText(kProgram));
        return kExitSuccess;
    }
    if (parsed.options.command == Command::Version) {
        return runVersion(parsed.options);
    }
    return runCommand(parsed.options);
}
