#include "receiver_loop.h"

#include <signal.h>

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

}  // namespace bench
