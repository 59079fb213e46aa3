#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace plugin_host {

// The program's hold on FFmpeg's log, which is process-wide: the program is the host, so
// the log is its to set, never the plug-in's. While an FfmpegLog lives, every message of
// FFmpeg (the plug-in's demuxer included) is counted by severity, and the messages at or
// above the chosen level are written, one whole line at a time, through the given sink.
// At most one may live at a time. The callback runs on whichever thread FFmpeg logs from:
// the counts are atomic and the line being assembled is kept under a lock.
class FfmpegLog {
public:
    using LineSink = std::function<void(const std::string&)>;

    // The level names that --ffmpeg-log takes, as the ffmpeg command's -loglevel does.
    static std::optional<int> levelFromName(const std::string& name);
    // "quiet, panic, ..., debug or trace".
    static std::string levelNames();
    // Nothing is shown; the summary gives the counts.
    static const int kDefaultPrintLevel;

    FfmpegLog(int printLevel, LineSink sink);
    ~FfmpegLog();
    FfmpegLog(const FfmpegLog&) = delete;
    FfmpegLog& operator=(const FfmpegLog&) = delete;

    // Messages of error severity or worse (panic, fatal, error).
    long long errors() const { return m_errors; }
    long long warnings() const { return m_warnings; }

private:
    static void callback(void* context, int level, const char* format, va_list arguments);
    void take(void* context, int level, const char* format, va_list arguments);

    const int m_printLevel;
    const LineSink m_sink;
    std::atomic<long long> m_errors{0};
    std::atomic<long long> m_warnings{0};
    std::mutex m_lineMutex;
    std::string m_line;
    int m_printPrefix = 1;
};

}  // namespace plugin_host
