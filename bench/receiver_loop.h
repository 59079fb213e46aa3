#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"

namespace bench {

// Set by SIGINT or SIGTERM: the receivers then stop and print what they counted.
extern std::atomic<bool> g_stopRequested;
void stopOnSignals();

// When a receiver gives up: after startTimeout without a first datagram, or after
// idleTimeout without a further one.
class IdleClock {
public:
    IdleClock(std::chrono::milliseconds startTimeout, std::chrono::milliseconds idleTimeout)
        : m_startTimeout(startTimeout),
          m_idleTimeout(idleTimeout),
          m_last(std::chrono::steady_clock::now()) {}

    void datagramArrived() {
        m_started = true;
        m_last = std::chrono::steady_clock::now();
    }
    bool expired() const {
        if (g_stopRequested.load()) {
            return true;
        }
        const auto quiet = std::chrono::steady_clock::now() - m_last;
        return quiet > (m_started ? m_idleTimeout : m_startTimeout);
    }

private:
    std::chrono::milliseconds m_startTimeout;
    std::chrono::milliseconds m_idleTimeout;
    std::chrono::steady_clock::time_point m_last;
    bool m_started = false;
};

// How long one receive of the plain receivers blocks before their loop looks at the idle
// clock and the stop request again.
constexpr int kReceiveTimeoutMs = 200;

// The socket receive buffer the plug-in asks for (its receive device's), in bytes: the
// plain receivers ask for the same unless told otherwise.
constexpr int kPluginReceiveBufferBytes = 4 * 1024 * 1024;

// What every plain receiver is told: where to listen, how large a socket buffer to ask
// for, and how long to wait. Reads "--url", "--socket-buffer", "--start-timeout-ms" and
// "--idle-timeout-ms"; false when the address is no udp://GROUP:PORT.
struct ReceiverOptions {
    std::string group;
    std::uint16_t port = 0;
    int socketBuffer = kPluginReceiveBufferBytes;
    std::chrono::milliseconds startTimeout{60000};
    std::chrono::milliseconds idleTimeout{2000};
};
bool readReceiverOptions(CommandLine& line, ReceiverOptions* options);

// CLOCK_MONOTONIC in nanoseconds: one clock for every process of a round, so that the
// sender's send times and the receivers' delivery times can be compared.
std::int64_t monotonicNs();

// When each video packet of one stream left the receiver, in monotonicNs.
class DeliveryLog {
public:
    DeliveryLog();
    void videoPacketLeft() { m_times.push_back(monotonicNs()); }
    const std::vector<std::int64_t>& times() const { return m_times; }

private:
    std::vector<std::int64_t> m_times;
};

// One "STREAM NANOSECONDS" line per packet of each log, stream numbers from 0 in the
// order given; false when the file cannot be written.
bool writeDeliveryLogs(const std::string& path, const std::vector<const DeliveryLog*>& logs);

}  // namespace bench
