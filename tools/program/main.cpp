/*
 * Drives the program from the arguments to the exit code. main() blocks the stop signals, parses
 * the line and answers help and version itself; runCommand() loads the plug-in and goes on to
 * runCheck() or runProbe(). A probe first has its addresses checked, then reads its cameras under
 * a StopWatcher, and prints once the reading is over. Results go to stdout and messages to stderr,
 * so that with --json stdout holds one document.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg_compat.h"
#include "network/address_diagnosis.h"
#include "probe/live_probe.h"
#include "probe/probe_exit.h"
#include "probe/probe_run.h"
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

// The flush brings the text out before any message that follows on stderr, even when stdout is a
// buffered pipe.
void printOut(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// An empty explanation means that no particular cause was found, so a general reason is given
// instead.
std::string refusalMessage(const std::string& url) {
    std::string reason = explainRefusedAddress(url);
    if (reason.empty()) {
        reason = "it is not a udp:// address of a multicast group";
    }
    return "the plug-in refuses the address \"" + url + "\": " + reason;
}

// An exit before there is a report: the message on stderr and, with --json, the exit as
// the one document on stdout.
int exitEarly(bool json, const std::vector<std::string>& urls, const ExitStatus& exit) {
    if (json) {
        // The document names an address when there is exactly one; with none, as after a parse
        // error, or several, the field gets an empty string.
        printOut(exitAsJson(urls.size() == 1 ? urls[0] : std::string(), exit) + "\n");
    }
    printError(exit.message);
    return exit.code;
}

// A null camera means that the plug-in refused the address. The JSON document is printed in both
// cases, the text tables for an accepted address alone; a refusal also puts its message on stderr.
int runCheck(const Options& options, const ulocip::CameraInfo* camera) {
    const std::string& url = options.urls.front();
    const ExitStatus exit = camera ? ExitStatus{} : ExitStatus{kExitBadInput, refusalMessage(url)};
    // Stays empty for a refused address, so the loop over the warnings below prints nothing then.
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

// cameraNumber counts from 1 and shows up in the packet lines when there are several cameras, as
// in "camera 2: ".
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

// Reads every camera while a thread of its own takes the signals and the time limit, and
// draws the status line. False when the signals cannot be watched, before any is read.
bool readCameras(const Options& options, const PluginSession& session, Console* console,
                 ProbeRun* run) {
    // Both callbacks run while this function is blocked in run->run(), so the references they
    // capture stay valid.
    StopWatcher watcher(
        [&](StopReason reason) {
            const StopEffect effect = run->requestStop(
                reason == StopReason::Signal ? ProbeEnd::Signal : ProbeEnd::TimeUp);
            // A time limit ends the run silently; a signal is answered at once, because the user
            // is waiting for a reaction.
            if (reason == StopReason::Signal) {
                console->printLine(stderr, stoppingMessage(effect));
            }
        },
        [&] {
            run->tick();
            if (console->showsStatusLine()) {
                console->setStatus(run->statusText());
            }
        });
    if (!watcher.start()) {
        return false;
    }
    // Set before the first open, so the time spent opening counts towards the limit.
    if (options.seconds) {
        watcher.stopAfter(std::chrono::duration<double>(*options.seconds));
    }
    run->run(session.discoveryManager());
    return true;
}

// The worst of the cameras' exits, its message naming the camera.
ExitStatus worstExitOf(const std::vector<CameraOutcome>& outcomes) {
    ExitStatus worst;
    for (const CameraOutcome& outcome : outcomes) {
        // A different result means that this outcome is strictly worse, so the first camera with
        // the worst code keeps the message: codes 5, 3, 3 give the second camera's.
        if (worseExitCode(worst.code, outcome.exit.code) != worst.code) {
            worst = {outcome.exit.code, outcome.url + ": " + outcome.exit.message};
        }
    }
    return worst;
}

void printOneCamera(const Options& options, const CameraOutcome& outcome) {
    // A refused address of a single camera has already ended runProbe(), so a missing report here
    // means that its thread could not start. The returned code is dropped, as the caller returns
    // the same one from worstExitOf().
    if (!outcome.report) {
        exitEarly(options.json, options.urls, outcome.exit);
        return;
    }
    printOut(options.json ? probeReportAsJson(*outcome.report, outcome.exit) + "\n"
                          : probeReportAsText(*outcome.report));
    if (!outcome.exit.message.empty()) {
        printError(outcome.exit.message);
    }
}

// The FFmpeg counts are passed separately because one log serves all cameras and cannot tell whose
// messages it counted.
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
            // A camera without a report gets its heading and a blank line; the reason follows on
            // stderr in the loop below.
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
    // Full size from the start, so that records[index] matches urls[index] and refused addresses
    // keep their place.
    std::vector<ulocip::CameraInfo> records(options.urls.size());
    std::vector<bool> accepted;
    for (std::size_t index = 0; index < options.urls.size(); ++index) {
        accepted.push_back(session.checkAddress(options.urls[index], options.login,
                                                options.password, &records[index]));
    }
    // A single refused address ends here, before the recording is opened. With several cameras a
    // refusal becomes one outcome among others and the rest are still read.
    if (!several && !accepted.front()) {
        return exitEarly(options.json, options.urls,
                         {kExitBadInput, refusalMessage(options.urls.front())});
    }
    // Declared before the log and the run, which use it, so that it is destroyed after them.
    Console console;
    // Before the recorder, whose muxer logs too; it lives until the summary is made.
    FfmpegLog ffmpegLog(options.ffmpegLogLevel,
                        [&](const std::string& line) { console.printLine(stderr, line); });
    // Null without --record. The parser allows --record with one address only, so the move inside
    // the loop below hands over a real recorder at most once.
    std::unique_ptr<PacketRecorder> recorder;
    if (!options.recordPath.empty()) {
        std::string error;
        recorder = PacketRecorder::open(options.recordPath, &error);
        if (!recorder) {
            return exitEarly(options.json, options.urls, {kExitBadInput, "--record: " + error});
        }
    }
    ProbeRun run;
    for (std::size_t index = 0; index < options.urls.size(); ++index) {
        const std::string& url = options.urls[index];
        if (!accepted[index]) {
            run.addRefused(url, {kExitBadInput, refusalMessage(url)});
            continue;
        }
        for (const std::string& warning : addressWarnings(url)) {
            printError((several ? url + ": note: " : "note: ") + warning);
        }
        // Only a probe of one camera records.
        run.addAccepted(url, records[index],
                        std::make_unique<LiveProbe>(probeSettingsOf(options, url, index + 1),
                                                    &console, std::move(recorder)));
    }
    if (!readCameras(options, session, &console, &run)) {
        return exitEarly(
            options.json, options.urls,
            {kExitNoStream, std::string("cannot watch for Ctrl-C: ") + std::strerror(errno)});
    }
    // The status line has to go before the summary is printed, or the two would share a line on a
    // terminal.
    console.clearStatus();
    // Read after the camera threads are joined, so messages from the reading are all in the
    // counts.
    const FfmpegMessageCounts ffmpegMessages{ffmpegLog.errors(), ffmpegLog.warnings()};
    std::vector<CameraOutcome> outcomes = run.outcomes(options.audio);
    const ExitStatus worst = worstExitOf(outcomes);
    if (several) {
        printSeveralCameras(options, outcomes, worst, ffmpegMessages);
    } else {
        // The log's counts are the one camera's.
        if (outcomes.front().report) {
            outcomes.front().report->ffmpegMessages = ffmpegMessages;
        }
        printOneCamera(options, outcomes.front());
    }
    // The code of the worst camera; for a single camera that is its own.
    return worst.code;
}

std::string pluginPathOf(const Options& options) {
    return options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
}

int runVersion(const Options& options) {
    printOut(hostVersionText() + "\n");
    // Tidies the path as text, without touching the disk: "/opt/bin/../lib/p.so" becomes
    // "/opt/lib/p.so".
    const std::string path = std::filesystem::path(pluginPathOf(options)).lexically_normal();
    std::string error;
    const std::string pluginVersion = pluginVersionText(path, &error);
    // The host's version is already printed, so it is shown even when the plug-in's cannot be
    // read.
    if (pluginVersion.empty()) {
        printError(error);
        return kExitNoPlugin;
    }
    printOut("plug-in " + path + ": version " + pluginVersion + "\n");
    return kExitSuccess;
}

int runCommand(const Options& options) {
    // Lives in this function so that it outlasts the probes, which use its discovery manager and
    // are gone when runProbe() returns.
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
    // Help and Version are answered in main(), so what is left here is Check.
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
    // Checked before anything in options is used. The addresses are left out, since the line that
    // held them was not understood.
    if (!parsed.error.empty()) {
        return exitEarly(jsonAsked(argc, argv), {},
                         {kExitBadInput, parsed.error + " (see " + kProgram + " --help)"});
    }
    if (parsed.options.command == Command::Help) {
        printOut(usageText(kProgram));
        return kExitSuccess;
    }
    if (parsed.options.command == Command::Version) {
        // Takes its own path and not runCommand(), so no PluginSession is set up for it.
        return runVersion(parsed.options);
    }
    return runCommand(parsed.options);
}
