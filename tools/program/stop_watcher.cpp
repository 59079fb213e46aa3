/*
 * Runs one thread that sleeps in poll on a signalfd and an eventfd and turns what wakes it into
 * calls of the two callbacks. The deadline and the finishing flag are shared with other threads
 * under m_mutex; after changing either, wake makes poll return so that the thread looks at them
 * again. Both callbacks run on this thread, without the lock held. Call blockStopSignals before
 * start: a signal that is not blocked takes its usual course instead of waiting for the signalfd.
 */
#include "program/stop_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace plugin_host {

namespace {

constexpr std::chrono::milliseconds kTickInterval{1000};

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Skips destructors, exit handlers and buffered output, so it ends the program even when an
// orderly stop hangs. 130 is the shell's usual status after SIGINT, 128 + 2; SIGTERM gets it too.
void quitAtOnce() {
    static const char message[] = "\nstopped at once; nothing was released\n";
    (void)!::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(130);
}

}  // namespace

bool StopWatcher::blockStopSignals() {
    const sigset_t signals = stopSignals();
    return ::pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

StopWatcher::StopWatcher(StopCallback onStop, TickCallback onTick)
    : m_onStop(std::move(onStop)), m_onTick(std::move(onTick)) {}

StopWatcher::~StopWatcher() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finishing = true;
        }
        wake();
        m_thread.join();
    }
    if (m_signalDescriptor >= 0) {
        ::close(m_signalDescriptor);
    }
    if (m_wakeDescriptor >= 0) {
        ::close(m_wakeDescriptor);
    }
}

bool StopWatcher::start() {
    const sigset_t signals = stopSignals();
    m_signalDescriptor = ::signalfd(-1, &signals, SFD_CLOEXEC);
    m_wakeDescriptor = ::eventfd(0, EFD_CLOEXEC);
    if (m_signalDescriptor < 0 || m_wakeDescriptor < 0) {
        return false;
    }
    m_nextTick = std::chrono::steady_clock::now() + kTickInterval;
    m_thread = std::thread(&StopWatcher::run, this);
    return true;
}

void StopWatcher::stopAfter(std::chrono::duration<double> time) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(time);
    }
    wake();
}

void StopWatcher::wake() {
    const std::uint64_t one = 1;
    (void)!::write(m_wakeDescriptor, &one, sizeof one);
}

int StopWatcher::pollTimeoutMilliseconds() {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto until = m_nextTick;
    if (m_deadline && *m_deadline < until) {
        until = *m_deadline;
    }
    // Rounded up, so that poll does not return just before the moment and spin with a timeout of
    // 0: 0.4 ms left gives 1. With the tick 700 ms off and the deadline 300 ms off, the result is
    // 300.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void StopWatcher::run() {
    bool stopRequested = false;
    for (;;) {
        pollfd descriptors[2] = {{m_signalDescriptor, POLLIN, 0}, {m_wakeDescriptor, POLLIN, 0}};
        ::poll(descriptors, 2, pollTimeoutMilliseconds());
        if (descriptors[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(m_wakeDescriptor, &count, sizeof count);
        }
        bool timeUp = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_finishing) {
                return;
            }
            if (m_deadline && std::chrono::steady_clock::now() >= *m_deadline) {
                m_deadline.reset();
                timeUp = true;
            }
        }
        if (descriptors[0].revents & POLLIN) {
            signalfd_siginfo information{};
            (void)!::read(m_signalDescriptor, &information, sizeof information);
            // Running out of time sets stopRequested as well, so a single signal after that
            // already quits at once.
            if (stopRequested) {
                quitAtOnce();
            }
            stopRequested = true;
            m_onStop(StopReason::Signal);
        } else if (timeUp && !stopRequested) {
            stopRequested = true;
            m_onStop(StopReason::TimeUp);
        }
        if (std::chrono::steady_clock::now() >= m_nextTick) {
            // Counted from the planned moment, not from now, so late ticks do not add up to a
            // drift.
            m_nextTick += kTickInterval;
            m_onTick();
        }
    }
}

}  // namespace plugin_host
