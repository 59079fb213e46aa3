#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace plugin_host {

enum class StopReason { Signal, TimeUp };

// A thread that turns SIGINT/SIGTERM and the end of the reading time into one stop
// request, and ticks about once a second for the status line. The signals are taken
// with a signalfd, so no code runs in a signal handler; a second signal ends the
// program at once.
class StopWatcher {
public:
    using StopCallback = std::function<void(StopReason)>;
    using TickCallback = std::function<void()>;

    // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
    // starts later: call it before any other thread exists.
    static bool blockStopSignals();

    StopWatcher(StopCallback onStop, TickCallback onTick);
    ~StopWatcher();
    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;

    bool start();
    // Asks for a stop once the given time has passed from now.
    void stopAfter(std::chrono::duration<double> time);

private:
    void run();
    void wake();
    int pollTimeoutMilliseconds();

    StopCallback m_onStop;
    TickCallback m_onTick;
    int m_signalDescriptor = -1;
    int m_wakeDescriptor = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_finishing = false;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::chrono::steady_clock::time_point m_nextTick;
};

}  // namespace plugin_host
