/*
 * Keeps a status line and ordinary output from mixing on one terminal. Public methods that write
 * take the mutex and then call the Locked helpers, which rely on it being held. A flag remembers
 * whether the status is on screen, so that nothing is erased when it is not.
 */
#include "reports/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace plugin_host {

namespace {

std::size_t terminalColumns() {
    // The query fails when stderr is no terminal, and a width of 0 or 1 would leave setStatus no
    // room after it subtracts one column.
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
        return size.ws_col;
    }
    return 80;
}

}  // namespace

Console::Console() : m_statusLineEnabled(::isatty(STDERR_FILENO) == 1) {}

Console::~Console() {
    clearStatus();
}

void Console::setStatus(const std::string& status) {
    if (!m_statusLineEnabled) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A line wider than the terminal would wrap, and the carriage return would then
    // redraw only its last row.
    m_status = status.substr(0, terminalColumns() - 1);
    drawStatusLocked();
}

void Console::clearStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    eraseStatusLocked();
    m_status.clear();
}

void Console::printLine(std::FILE* stream, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    eraseStatusLocked();
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    // Flushed before the status is redrawn, since stdout has its own buffer and the line could
    // otherwise land behind the status.
    std::fflush(stream);
    if (!m_status.empty()) {
        drawStatusLocked();
    }
}

void Console::eraseStatusLocked() {
    if (m_statusDrawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_statusDrawn = false;
    }
}

void Console::drawStatusLocked() {
    std::fputs("\r", stderr);
    std::fputs(m_status.c_str(), stderr);
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    m_statusDrawn = true;
}

}  // namespace plugin_host
