/*
 * Routes FFmpeg's log through one object: the static callback finds it in s_current and hands the
 * message to take, which counts it and, if it is to be shown, adds its text to m_line until a
 * newline completes a line for the sink. The destructor puts FFmpeg's default callback back and
 * passes on an unfinished last line.
 */
#include "recording/ffmpeg_log.h"

#include <cstdarg>
#include <iterator>

extern "C" {
#include <libavutil/log.h>
}

namespace plugin_host {

namespace {

struct LevelName {
    const char* name;
    int level;
};

constexpr LevelName kLevels[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE},
};

// Long enough for any line FFmpeg writes; a longer one is cut, not lost.
constexpr int kLinePieceBytes = 1024;

std::atomic<FfmpegLog*> s_current{nullptr};

}  // namespace

// Lies below even the panic level, so take returns right after counting.
const int FfmpegLog::kDefaultPrintLevel = AV_LOG_QUIET;

// The match is exact, capitals included: "Error" gives nullopt.
std::optional<int> FfmpegLog::levelFromName(const std::string& name) {
    for (const LevelName& entry : kLevels) {
        if (name == entry.name) {
            return entry.level;
        }
    }
    return std::nullopt;
}

std::string FfmpegLog::levelNames() {
    std::string names;
    for (const LevelName& entry : kLevels) {
        const bool last = &entry == std::end(kLevels) - 1;
        names += std::string(names.empty() ? "" : last ? " or " : ", ") + entry.name;
    }
    return names;
}

FfmpegLog::FfmpegLog(int printLevel, LineSink sink)
    : m_printLevel(printLevel), m_sink(std::move(sink)) {
    s_current = this;
    av_log_set_callback(&FfmpegLog::callback);
}

FfmpegLog::~FfmpegLog() {
    av_log_set_callback(av_log_default_callback);
    s_current = nullptr;
    std::lock_guard<std::mutex> lock(m_lineMutex);
    if (!m_line.empty()) {
        m_sink(m_line);
    }
}

void FfmpegLog::callback(void* context, int level, const char* format, va_list arguments) {
    FfmpegLog* log = s_current;
    if (log) {
        log->take(context, level, format, arguments);
    }
}

void FfmpegLog::take(void* context, int level, const char* format, va_list arguments) {
    // FFmpeg's levels grow as severity falls: with a print level of error (16), a warning (24) is
    // counted here and then left out below.
    if (level <= AV_LOG_ERROR) {
        ++m_errors;
    } else if (level <= AV_LOG_WARNING) {
        ++m_warnings;
    }
    if (level > m_printLevel) {
        return;
    }
    char piece[kLinePieceBytes];
    std::lock_guard<std::mutex> lock(m_lineMutex);
    // FFmpeg may build one line from several calls; the prefix names the object that logs.
    av_log_format_line(context, level, format, arguments, piece, sizeof piece, &m_printPrefix);
    m_line += piece;
    // The text "a\nb" gives the sink "a" and keeps "b" for the next call. The sink runs under
    // m_lineMutex, so it must not itself cause FFmpeg messages that are shown: take would lock the
    // mutex again.
    for (std::size_t end = m_line.find('\n'); end != std::string::npos; end = m_line.find('\n')) {
        m_sink(m_line.substr(0, end));
        m_line.erase(0, end + 1);
    }
}

}  // namespace plugin_host
