/*
 * Turns the argument vector into Options or one error text, and builds the help text. Parser reads
 * the command word first, because it decides which options are allowed, then walks the rest with
 * m_next, which takeValue() moves on when an option consumes the argument after it. The first
 * error ends the walk, and checks that need the whole line, such as a missing address, come after
 * it. parseCommandLine() adds the password, which comes from the caller and not from the
 * arguments.
 */
#include "program/command_line.h"

#include "probe/probe_settings.h"
#include "program/exit_codes.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace plugin_host {

namespace {

// Accepts a decimal number that fills the whole text, so "12x" fails; on failure *value is
// untouched. A leading sign is refused up front because strtoll would accept it.
bool parseCount(const std::string& text, long long* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    *value = parsed;
    return true;
}

bool parseSeconds(const std::string& text, double* value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", which isfinite() turns away; "1e999" is out of range and
    // is caught by errno. "0.5" passes, "0" does not.
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed <= 0) {
        return false;
    }
    *value = parsed;
    return true;
}

class Parser {
public:
    // argv[0], the program's name, is left out, so index 0 is the command.
    Parser(int argc, const char* const* argv) : m_arguments(argv + 1, argv + argc) {}

    ParsedCommandLine parse() {
        ParsedCommandLine result;
        if (m_arguments.empty()) {
            result.error = "no command given";
            return result;
        }
        const std::string command = m_arguments[0];
        // The default command is Help, so the untouched result already asks for it. Arguments
        // after the word are not looked at.
        if (command == "-h" || command == "--help" || command == "help") {
            return result;
        }
        if (command == "probe") {
            result.options.command = Command::Probe;
        } else if (command == "check") {
            result.options.command = Command::Check;
        } else if (command == "--version" || command == "version") {
            result.options.command = Command::Version;
        } else {
            result.error =
                "unknown command \"" + command + "\" (expected probe, check or --version)";
            return result;
        }
        // The increment steps over the argument just handled; takeValue() has by then stepped over
        // its value as well.
        for (m_next = 1; m_next < m_arguments.size() && result.error.empty(); ++m_next) {
            takeArgument(&result);
        }
        // An error wins over a request for help: "probe --help --bogus" reports the unknown
        // option.
        if (!result.error.empty()) {
            return result;
        }
        // Help is settled before the address is demanded, so "probe --help" works without one.
        if (m_helpAsked) {
            result.options.command = Command::Help;
        } else if (result.options.urls.empty() && result.options.command != Command::Version) {
            result.error = "no camera address given";
        } else if (result.options.urls.size() > 1 && !result.options.recordPath.empty()) {
            result.error = "--record takes one camera address, not " +
                           std::to_string(result.options.urls.size());
        }
        return result;
    }

private:
    void takeArgument(ParsedCommandLine* result) {
        Options& options = result->options;
        const std::string& argument = m_arguments[m_next];
        // Handled apart from the rest: "--version" followed by --help, --json or an address is an
        // error.
        if (options.command == Command::Version) {
            if (argument == "--plugin") {
                takeValue(argument, &options.pluginPath, result);
            } else {
                result->error = "--version takes only --plugin PATH, not " + argument;
            }
            return;
        }
        // Anything without a leading dash is an address, and so are "" and a lone "-"; whether an
        // address is any good is decided later by the plug-in.
        if (argument.size() < 2 || argument[0] != '-') {
            if (options.command == Command::Check && !options.urls.empty()) {
                result->error = "check takes one camera address (\"" + options.urls[0] +
                                "\" and \"" + argument + "\" given)";
                return;
            }
            options.urls.push_back(argument);
            return;
        }
        if (argument == "-h" || argument == "--help") {
            // The command stays, so that the options after the request are still its own.
            m_helpAsked = true;
        } else if (argument == "--plugin") {
            takeValue(argument, &options.pluginPath, result);
        } else if (argument == "--login") {
            takeValue(argument, &options.login, result);
        } else if (argument == "--json") {
            // From here up the options are common to both commands; what is left belongs to probe,
            // and check refuses it.
            options.json = true;
        } else if (options.command == Command::Probe) {
            takeProbeOption(argument, result);
        } else {
            result->error = "unknown option " + argument + " for check";
        }
    }

    // Handles the options that probe alone knows. A repeated option overwrites the earlier value.
    // After an error a field may hold a placeholder such as 0, which does no harm as long as
    // callers look at the error before the options.
    void takeProbeOption(const std::string& argument, ParsedCommandLine* result) {
        Options& options = result->options;
        std::string value;
        if (argument == "--audio") {
            options.audio = true;
        } else if (argument == "--show-packets") {
            options.showPackets = true;
        } else if (argument == "--record") {
            takeValue(argument, &options.recordPath, result);
        } else if (argument == "--seconds") {
            double seconds = 0;
            // When the value is missing, takeValue() has set its own error, and the && keeps this
            // message from replacing it.
            if (takeValue(argument, &value, result) && !parseSeconds(value, &seconds)) {
                result->error =
                    "--seconds needs a positive number of seconds, not \"" + value + "\"";
            }
            options.seconds = seconds;
        } else if (argument == "--packets") {
            long long count = 0;
            // Zero is refused, as a limit of no packets would leave nothing to probe; leaving the
            // option out means no limit.
            if (takeValue(argument, &value, result) && (!parseCount(value, &count) || count == 0)) {
                result->error = "--packets needs a positive whole number, not \"" + value + "\"";
            }
            options.packets = count;
        } else if (argument == "--ffmpeg-log") {
            // The 0 stands in when the value is missing, so that the empty-level test below does
            // not overwrite the error that takeValue() set.
            const std::optional<int> level =
                takeValue(argument, &value, result) ? FfmpegLog::levelFromName(value) : 0;
            if (!level) {
                result->error = "--ffmpeg-log needs one of " +
                                std::string(FfmpegLog::levelNames()) + ", not \"" + value + "\"";
            }
            options.ffmpegLogLevel = level.value_or(options.ffmpegLogLevel);
        } else if (argument == "--reconnect") {
            long long count = 0;
            // The upper limit keeps large counts within the int they are stored in. Zero is
            // allowed here, unlike for --packets, and equals the default of no further open.
            if (takeValue(argument, &value, result) &&
                (!parseCount(value, &count) || count > 1000000)) {
                result->error =
                    "--reconnect needs a whole number from 0 to 1000000, not \"" + value + "\"";
            }
            options.reconnects = static_cast<int>(count);
        } else {
            result->error = "unknown option " + argument;
        }
    }

    // Takes the next argument whatever it looks like: "--login --json" stores "--json" as the
    // login and does not switch JSON on. False means that the error is set and *value is
    // unchanged.
    bool takeValue(const std::string& option, std::string* value, ParsedCommandLine* result) {
        if (m_next + 1 >= m_arguments.size()) {
            result->error = option + " needs a value";
            return false;
        }
        *value = m_arguments[++m_next];
        return true;
    }

    std::vector<std::string> m_arguments;
    // Index of the argument being handled; takeValue() leaves it on the value it took.
    std::size_t m_next = 0;
    bool m_helpAsked = false;
};

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv,
                                   const char* passwordVariable) {
    ParsedCommandLine parsed = Parser(argc, argv).parse();
    // Set even when parsing failed; a null pointer, as for an unset variable, leaves the password
    // empty.
    if (passwordVariable) {
        parsed.options.password = passwordVariable;
    }
    return parsed;
}

// Exit codes, the pause after a failed open, the log levels and the variable's name are taken from
// their constants, so those parts follow a change by themselves. The order "from best to worst" at
// the end is written out by hand and must be kept equal to kExitsByRank in exit_codes.cpp. An
// option added to Parser needs its line here too.
std::string usageText(const std::string& programName) {
    return "Usage:\n"
           "  " +
           programName +
           " probe [options] URL...  read the cameras' live streams, a thread each,\n"
           "                                     and report each\n"
           "  " +
           programName +
           " check [options] URL     only check whether the plug-in takes the address,\n"
           "                                     and which group and port it receives\n"
           "  " +
           programName +
           " --version [--plugin PATH]   this program's version and the plug-in's\n"
           "\n"
           "URL is udp://GROUP[:PORT][/NAME], e.g. udp://239.1.1.1:5000/camera1\n"
           "\n"
           "Options of both commands:\n"
           "  --plugin PATH      the plug-in library (default: "
           "../lib/libgeneric_multicast_plugin.so\n"
           "                     beside this program)\n"
           "  --login TEXT       login stored in the camera record\n"
           "  --json             print one JSON object on stdout instead of the tables, on\n"
           "                     every exit; with several cameras, one for all of them\n"
           "The record's password comes from $" +
           kPasswordVariable +
           ", never from the command line, and is\n"
           "never printed.\n"
           "\n"
           "Options of probe:\n"
           "  --audio            switch audio on (video only by default)\n"
           "  --seconds N        stop after N seconds, opening included\n"
           "  --packets N        stop after N packets (of each camera)\n"
           "  --show-packets     one line per packet (on stderr with --json)\n"
           "  --record FILE      write the packets into FILE; the container follows the\n"
           "                     extension (.ts, .mkv, ...); one camera only\n"
           "  --reconnect N      when the stream ends or cannot be opened, open it again,\n"
           "                     up to N times (" +
           std::to_string(kPauseAfterFailedOpen.count()) +
           " s after a failed open)\n"
           "  --ffmpeg-log LEVEL show FFmpeg's own messages from LEVEL on (by default none;\n"
           "                     the summary counts them); LEVEL is one of\n"
           "                     " +
           FfmpegLog::levelNames() +
           "\n"
           "\n"
           "Ctrl-C stops reading and still prints the summary; a second Ctrl-C quits at once.\n"
           "\n"
           "Exit codes: " +
           std::to_string(kExitSuccess) + " packets received, " + std::to_string(kExitBadInput) +
           " bad address or options, " + std::to_string(kExitNoStream) +
           " no stream or no packet,\n" + std::to_string(kExitNoPlugin) +
           " the plug-in cannot be loaded, " + std::to_string(kExitRecordingFailed) +
           " packets received but the recording failed,\n" + std::to_string(kExitNoHostCodec) +
           " video received but in no codec the host knows. With several cameras, the worst\n"
           "of theirs, from best to worst: " +
           std::to_string(kExitSuccess) + ", " + std::to_string(kExitRecordingFailed) + ", " +
           std::to_string(kExitNoHostCodec) + ", " + std::to_string(kExitNoStream) + ", " +
           std::to_string(kExitBadInput) + ", " + std::to_string(kExitNoPlugin) + ".\n";
}

}  // namespace plugin_host
