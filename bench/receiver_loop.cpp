#include "receiver_loop.h"

#include <signal.h>

#include "multicast_socket.h"

namespace bench {

std::atomic<bool> g_stopRequested{false};

namespace {

void requestStop(int) {
    g_stopRequested.store(true);
}

}  // namespace

void stopOnSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    // No SA_RESTART: a blocked receive returns at once and the loop sees the request.
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool readReceiverOptions(CommandLine& line, ReceiverOptions* options) {
    const std::string url = line.text("--url", "");
    options->socketBuffer = static_cast<int>(line.number("--socket-buffer", options->socketBuffer));
    options->startTimeout = std::chrono::milliseconds(static_cast<long>(
        line.number("--start-timeout-ms", static_cast<double>(options->startTimeout.count()))));
    options->idleTimeout = std::chrono::milliseconds(static_cast<long>(
        line.number("--idle-timeout-ms", static_cast<double>(options->idleTimeout.count()))));
    return parseUdpAddress(url, &options->group, &options->port);
}

}  // namespace bench
