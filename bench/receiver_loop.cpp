/*
 * Gives the receivers their stop flag, options, clock and delivery times. The signal handler only
 * sets g_stopRequested, which IdleClock::expired() polls, so a loop ends by its own path. Delivery
 * times stay in memory until writeDeliveryLogs puts them in a file.
 */
#include "receiver_loop.h"

#include <signal.h>
#include <time.h>

#include <cstdio>

#include "multicast_socket.h"

namespace bench {

std::atomic<bool> g_stopRequested{false};

namespace {

// A 20 s stream at 25 frames/s, with room to spare, so that stamping never reallocates
// while a stream is measured.
constexpr std::size_t kExpectedVideoPackets = 4096;

void requestStop(int) {
    // Storing to a lock-free atomic is among the few things a signal handler may do.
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
    // The other options are already stored when a bad address makes this false.
    return parseUdpAddress(url, &options->group, &options->port);
}

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so the product is 64-bit even where time_t is narrower: 3 s and
    // 5 ns give 3000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

DeliveryLog::DeliveryLog() {
    m_times.reserve(kExpectedVideoPackets);
}

bool writeDeliveryLogs(const std::string& path, const std::vector<const DeliveryLog*>& logs) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        return false;
    }
    // An empty log writes no line but still uses up its stream number.
    for (std::size_t stream = 0; stream < logs.size(); ++stream) {
        for (const std::int64_t time : logs[stream]->times()) {
            std::fprintf(file, "%zu %lld\n", stream, static_cast<long long>(time));
        }
    }
    // Closing flushes what is still buffered, so a disk that fills up at the end shows here.
    return std::fclose(file) == 0;
}

}  // namespace bench
