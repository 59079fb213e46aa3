/*
 * Collects Qt log messages in a list shared by the whole process, because Qt's message handler is
 * a plain function with no object to point to. The mutex guards the list and the last type against
 * logging threads. Only one CapturedLog may live at a time, since the list and the saved handler
 * are shared.
 */
#include "captured_log.h"

#include <mutex>

namespace test_support {

namespace {

std::mutex g_logMutex;
QStringList g_logged;
QtMsgType g_lastType = QtDebugMsg;
QtMessageHandler g_previousHandler = nullptr;

void recordLogText(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // The text is stored and not passed on to the previous handler.
    const std::lock_guard<std::mutex> lock(g_logMutex);
    g_logged.append(text);
    g_lastType = type;
}

}  // namespace

CapturedLog::CapturedLog() {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    g_logged.clear();
    g_previousHandler = qInstallMessageHandler(recordLogText);
}

CapturedLog::~CapturedLog() {
    qInstallMessageHandler(g_previousHandler);
}

QStringList CapturedLog::texts() const {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    return g_logged;
}

int CapturedLog::count(const QString& fragment) const {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    return static_cast<int>(g_logged.filter(fragment).size());
}

QtMsgType CapturedLog::lastType() const {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    return g_lastType;
}

}  // namespace test_support
