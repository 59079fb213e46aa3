#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace plugin_host {

// Output of the program: ordinary lines on stdout or stderr, plus, on a terminal, one
// status line at the bottom of stderr that is redrawn in place and kept out of the way
// of the other lines.
class Console {
public:
    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool showsStatusLine() const { return m_statusLineEnabled; }
    void setStatus(const std::string& status);
    void clearStatus();
    void printLine(std::FILE* stream, const std::string& line);

private:
    void eraseStatusLocked();
    void drawStatusLocked();

    const bool m_statusLineEnabled;
    std::mutex m_mutex;
    std::string m_status;
    bool m_statusDrawn = false;
};

}  // namespace plugin_host
