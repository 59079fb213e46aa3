#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recording/ffmpeg_log.h"

namespace plugin_host {

enum class Command { Probe, Check, Help, Version };

struct Options {
    Command command = Command::Help;
    std::vector<std::string> urls;  // check takes one, probe one or more
    std::string pluginPath;         // empty: the plug-in beside the program
    std::string login;
    std::string password;  // from the environment, not the command line
    bool audio = false;
    std::optional<double> seconds;
    std::optional<long long> packets;
    bool showPackets = false;
    std::string recordPath;
    int reconnects = 0;
    bool json = false;
    // The least severe of FFmpeg's messages that is shown; every one is counted.
    int ffmpegLogLevel = FfmpegLog::kDefaultPrintLevel;
};

struct ParsedCommandLine {
    Options options;
    std::string error;  // empty when the command line is good
};

// The environment variable that holds the camera's password.
inline constexpr char kPasswordVariable[] = "PLUGIN_HOST_PASSWORD";

// Takes the password from the given environment value (may be null).
ParsedCommandLine parseCommandLine(int argc, const char* const* argv,
                                   const char* passwordVariable = nullptr);
std::string usageText(const std::string& programName);

}  // namespace plugin_host
