#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

// A program run for a test, with its stdout and stderr kept apart. The destructor kills
// it if it still runs, so a failing test leaves nothing behind.
class ChildProcess {
public:
    // Starts argv[0] (searched in PATH). With stderrOnTerminal, stderr is a
    // pseudo-terminal, as when a person runs the program.
    explicit ChildProcess(const std::vector<std::string>& argv, bool stderrOnTerminal = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    void signal(int number) const;
    // Collects the output until the program ends; its exit code, or -1 when it did not
    // end in time (the destructor kills it) or died from a signal.
    int wait(std::chrono::milliseconds timeout);

    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }

private:
    void collectOutput(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_outDescriptor = -1;
    int m_errDescriptor = -1;
    std::string m_out;
    std::string m_err;
};

}  // namespace test_support
