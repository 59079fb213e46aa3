#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
    return report.audioFormat &&
           (report.audioFormat->codec != ulocip::CODEC_NONE || report.audioFormat->channels > 0);
}

std::string noPacketMessage(const ProbeReport& report, bool audioAsked) {
    if (report.opens == 0) {
        return noStreamMessage(report);
    }
    std::string message = "the stream opened but delivered no video or audio packet" +
                          std::string(report.interrupted() ? " before the stop" : "");
    if (!audioAsked && streamHasAudio(report)) {
        message += "; it carries audio, which only --audio receives";
    }
    return message;
}

// The exit of one camera's probe, from the worst of what went wrong.
ExitStatus probeExit(const ProbeReport& report, const std::string& setupError, bool audioAsked) {
    if (!setupError.empty()) {
        return {kExitNoStream, setupError};
    }
    if (report.packets() == 0) {
        return {kExitNoStream, noPacketMessage(report, audioAsked)};
    }
    if (report.videoWithoutHostCodec()) {
        return {kExitNoHostCodec,
                "the camera's video is in no codec the host knows: a server cannot show it" +
                    std::string(report.recording ? "; the recording holds no video" : "")};
    }
    if (report.recording && !report.recording->error.empty()) {
        return {kExitRecordingFailed,
                "recording " + report.recording->path + " failed: " + report.recording->error};
    }
    return {};
}

// An exit before there is a report: the message on stderr and, with --json, the exit as
// the one document on stdout.
int exitEarly(bool json, const std::vector<std::string>& urls, const ExitStatus& exit) {
    if (json) {
        printOut(exitAsJson(urls.size() == 1 ? urls[0] : std::string(), exit) + "\n");
    }
    printError(exit.message);
    return exit.code;
}

int runCheck(const Options& options, const ulocip::CameraInfo* camera) {
    const std::string& url = options.urls.front();
    const ExitStatus exit = camera ? ExitStatus{} : ExitStatus{kExitBadInput, refusalMessage(url)};
    CheckedAddress address;
    if (camera) {
        address = {receiveEndpointOf(url), queryKeysOf(url), addressWarnings(url)};
    }
    if (options.json) {
        printOut(checkResultAsJson(url, camera, address, exit) + "\n");
    } else if (camera) {
        printOut(cameraRecordAsText(*camera) + receiveEndpointAsText(address.endpoint) +
                 queryKeysAsText(address.queryKeys));
    }
    for (const std::string& warning : address.warnings) {
        printError("note: " + warning);
    }
    if (!camera) {
        printError(exit.message);
    }
    return exit.code;
}

std::string stoppingMessage(StopEffect effect) {
    std::string message = std::string(kProgram) + ": stopping";
    if (effect == StopEffect::AfterFirstOpen) {
        message += "; the first open cannot be interrupted and ends within " + receiveTimeoutText();
    }
    return message;
}

// One camera of a probe, from its address to its probe.
struct ProbedCamera {
    std::string url;
    ulocip::CameraInfo record{};
    ExitStatus refusal;  // the plug-in refused the address, or its thread could not start
    std::unique_ptr<LiveProbe> probe;
};

ProbeSettings probeSettingsOf(const Options& options, const std::string& url,
                              std::size_t cameraNumber) {
    ProbeSettings settings;
    settings.url = url;
    settings.audio = options.audio;
    settings.packets = options.packets;
    settings.showPackets = options.showPackets;
    // With --json, stdout carries the JSON document alone.
    settings.packetLinesOnStderr = options.json;
    if (options.urls.size() > 1) {
        settings.packetLinePrefix = "camera " + std::to_string(cameraNumber) + ": ";
    }
    settings.reconnects = options.reconnects;
    return settings;
}

// Several cameras in one line: how many have packets, and how many packets in all.
std::string severalCamerasStatus(const std::vector<ProbedCamera>& cameras, double elapsedSeconds) {
    int probes = 0;
    int receiving = 0;
    long long packets = 0;
    for (const ProbedCamera& camera : cameras) {
        if (camera.probe) {
            const long long cameraPackets = camera.probe->packetsSoFar();
            ++probes;
            receiving += cameraPackets > 0;
            packets += cameraPackets;
        }
    }
    char line[128];
    std::snprintf(line, sizeof line, "%.0f s | %d of %d camera(s) with packets | %lld packet(s)",
                  elapsedSeconds, receiving, probes, packets);
    return line;
}

StopEffect requestStopOfAll(std::vector<ProbedCamera>& cameras, ProbeEnd reason) {
    StopEffect effect = StopEffect::AlreadyStopping;
    for (ProbedCamera& camera : cameras) {
        if (camera.probe) {
            const StopEffect cameraEffect = camera.probe->requestStop(reason);
            // A first open that cannot be interrupted is what the user must hear of.
            if (effect != StopEffect::AfterFirstOpen &&
                cameraEffect != StopEffect::AlreadyStopping) {
                effect = cameraEffect;
            }
        }
    }
    return effect;
}

// Reads every camera on a thread of its own; returns once all are over. False when the
// signals cannot be watched, before any camera is read.
bool readCameras(const Options& options, const PluginSession& session, Console* console,
                 std::vector<ProbedCamera>* cameras) {
    const auto start = std::chrono::steady_clock::now();
    StopWatcher watcher(
        [&](StopReason reason) {
            const StopEffect effect = requestStopOfAll(
                *cameras, reason == StopReason::Signal ? ProbeEnd::Signal : ProbeEnd::TimeUp);
            if (reason == StopReason::Signal) {
                console->printLine(stderr, stoppingMessage(effect));
            }
        },
        [&] {
            for (ProbedCamera& camera : *cameras) {
                if (camera.probe) {
                    camera.probe->tick();
                }
            }
            if (!console->showsStatusLine()) {
                return;
            }
            if (cameras->size() == 1) {
                console->setStatus(cameras->front().probe->statusText());
            } else {
                const std::chrono::duration<double> elapsed =
                    std::chrono::steady_clock::now() - start;
                console->setStatus(severalCamerasStatus(*cameras, elapsed.count()));
            }
        });
    if (!watcher.start()) {
        return false;
    }
    if (options.seconds) {
        watcher.stopAfter(std::chrono::duration<double>(*options.seconds));
    }
    std::vector<std::thread> threads;
    for (ProbedCamera& camera : *cameras) {
        if (!camera.probe) {
            continue;
        }
        try {
            threads.emplace_back([&session, &camera] {
                camera.probe->run(session.discoveryManager(), camera.record);
            });
        } catch (const std::system_error& error) {
            camera.refusal = {kExitNoStream, std::string("cannot start a thread: ") + error.what()};
            camera.probe.reset();
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return true;
}

void printOneCamera(const Options& options, const CameraOutcome& outcome) {
    printOut(options.json ? probeReportAsJson(*outcome.report, outcome.exit) + "\n"
                          : probeReportAsText(*outcome.report));
    if (!outcome.exit.message.empty()) {
        printError(outcome.exit.message);
    }
}

void printSeveralCameras(const Options& options, const std::vector<CameraOutcome>& outcomes,
                         const ExitStatus& exit, const FfmpegMessageCounts& ffmpegMessages) {
    if (options.json) {
        printOut(probeRunAsJson(outcomes, exit, ffmpegMessages) + "\n");
    } else {
        std::string text;
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            const CameraOutcome& outcome = outcomes[index];
            text += "=== Camera " + std::to_string(index + 1) + " of " +
                    std::to_string(outcomes.size()) + ": " + outcome.url + "\n";
            text += outcome.report ? probeReportAsText(*outcome.report) + "\n" : "\n";
        }
        printOut(text + cameraOverviewAsText(outcomes) + ffmpegMessagesAsText(ffmpegMessages));
    }
    for (const CameraOutcome& outcome : outcomes) {
        if (!outcome.exit.message.empty()) {
            printError(outcome.url + ": " + outcome.exit.message);
        }
    }
}

int runProbe(const Options& options, const PluginSession& session) {
    const bool several = options.urls.size() > 1;
    std::vector<ProbedCamera> cameras;
    for (const std::string& url : options.urls) {
        ProbedCamera camera;
        camera.url = url;
        if (!session.checkAddress(url, options.login, options.password, &camera.record)) {
            camera.refusal = {kExitBadInput, refusalMessage(url)};
        }
        cameras.push_back(std::move(camera));
    }
    if (!several && cameras.front().refusal.code != kExitSuccess) {
        return exitEarly(options.json, options.urls, cameras.front().refusal);
    }
    Console console;
    // Before the recorder, whose muxer logs too; it lives until the summary is made.
    FfmpegLog ffmpegLog(options.ffmpegLogLevel,
                        [&](const std::string& line) { console.printLine(stderr, line); });
    std::unique_ptr<PacketRecorder> recorder;
    if (!options.recordPath.empty()) {
        std::string error;
        recorder = PacketRecorder::open(options.recordPath, &error);
        if (!recorder) {
            return exitEarly(options.json, options.urls, {kExitBadInput, "--record: " + error});
        }
    }
    for (std::size_t index = 0; index < cameras.size(); ++index) {
        ProbedCamera& camera = cameras[index];
        if (camera.refusal.code != kExitSuccess) {
            continue;
        }
        for (const std::string& warning : addressWarnings(camera.url)) {
            printError((several ? camera.url + ": note: " : "note: ") + warning);
        }
        // Only a probe of one camera records.
        camera.probe = std::make_unique<LiveProbe>(probeSettingsOf(options, camera.url, index + 1),
                                                   &console, std::move(recorder));
    }
    if (!readCameras(options, session, &console, &cameras)) {
        return exitEarly(
            options.json, options.urls,
            {kExitNoStream, std::string("cannot watch for Ctrl-C: ") + std::strerror(errno)});
    }
    console.clearStatus();
    const FfmpegMessageCounts ffmpegMessages{ffmpegLog.errors(), ffmpegLog.warnings()};
    std::vector<CameraOutcome> outcomes;
    ExitStatus worst;
    for (const ProbedCamera& camera : cameras) {
        CameraOutcome outcome{camera.url, std::nullopt, camera.refusal};
        if (camera.probe) {
            outcome.report = camera.probe->report();
            if (!several) {
                outcome.report->ffmpegMessages = ffmpegMessages;
            }
            outcome.exit = probeExit(*outcome.report, camera.probe->setupError(), options.audio);
        }
        if (worseExitCode(worst.code, outcome.exit.code) != worst.code) {
            worst = {outcome.exit.code, camera.url + ": " + outcome.exit.message};
        }
        outcomes.push_back(std::move(outcome));
    }
    if (several) {
        printSeveralCameras(options, outcomes, worst, ffmpegMessages);
    } else {
        printOneCamera(options, outcomes.front());
    }
    return worst.code;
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
        return exitEarly(options.json, options.urls, {kExitNoPlugin, session.error()});
    }
    if (options.command == Command::Probe) {
        return runProbe(options, session);
    }
    ulocip::CameraInfo camera{};
    const bool accepted =
        session.checkAddress(options.urls.front(), options.login, options.password, &camera);
    return runCheck(options, accepted ? &camera : nullptr);
}

// Asked for anywhere on the command line, even one that fails to parse.
bool jsonAsked(int argc, const char* const* argv) {
    return std::any_of(argv + 1, argv + argc,
                       [](const char* argument) { return std::strcmp(argument, "--json") == 0; });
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
        return exitEarly(jsonAsked(argc, argv), {},
                         {kExitBadInput, parsed.error + " (see " + kProgram + " --help)"});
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
