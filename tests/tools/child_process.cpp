/*
 * Runs a program for a test and gathers its standard output and error, the latter through a pipe
 * or a pseudo-terminal. The constructor forks and keeps the reading ends, wait() drains them until
 * both end and then reaps the process, and the destructor kills whatever has not been reaped. A
 * positive m_pid marks a child still to be reaped, and a negative descriptor marks a stream that
 * is finished.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace test_support {

namespace {

void closeDescriptor(int* descriptor) {
    if (*descriptor >= 0) {
        ::close(*descriptor);
        *descriptor = -1;
    }
}

// Runs in the forked child and never returns. If the program cannot be started, the child leaves
// with 127, as a shell does, through _exit, which skips the exit handlers and stdio buffers
// inherited from the test runner.
[[noreturn]] void execute(const std::vector<std::string>& argv) {
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
}

// Reads what is there; false at the end of the output (a pty reports EIO then).
bool drain(int descriptor, std::string* into) {
    char chunk[4096];
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got > 0) {
        into->append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    // An interrupted read is not the end, so the caller keeps the descriptor and polls again.
    return got < 0 && errno == EINTR;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool stderrOnTerminal) {
    int outPipe[2];
    if (argv.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        return;
    }
    int errParent = -1;
    int errChild = -1;
    int errPipe[2];
    if (stderrOnTerminal) {
        if (::openpty(&errParent, &errChild, nullptr, nullptr, nullptr) != 0) {
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            return;
        }
    } else if (::pipe2(errPipe, O_CLOEXEC) == 0) {
        errParent = errPipe[0];
        errChild = errPipe[1];
    }
    // Without a channel for standard error no child is started, and the cleanup below treats this
    // like a failed fork.
    m_pid = errParent >= 0 ? ::fork() : -1;
    if (m_pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errChild, STDERR_FILENO);
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        // Signals blocked in the test runner would stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        execute(argv);
    }
    ::close(outPipe[1]);
    // The parent has to give up its writing ends, since reading reports the end only once no
    // writer is left.
    if (errChild >= 0) {
        ::close(errChild);
    }
    m_outDescriptor = outPipe[0];
    m_errDescriptor = errParent;
    if (m_pid < 0) {
        closeDescriptor(&m_outDescriptor);
        closeDescriptor(&m_errDescriptor);
    }
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    closeDescriptor(&m_outDescriptor);
    closeDescriptor(&m_errDescriptor);
}

void ChildProcess::signal(int number) const {
    if (m_pid > 0) {
        ::kill(m_pid, number);
    }
}

void ChildProcess::collectOutput(std::chrono::steady_clock::time_point deadline) {
    while (m_outDescriptor >= 0 || m_errDescriptor >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        // poll skips negative descriptors and leaves their revents at 0, so a finished stream
        // needs no special case.
        pollfd descriptors[2] = {{m_outDescriptor, POLLIN, 0}, {m_errDescriptor, POLLIN, 0}};
        if (::poll(descriptors, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return;
        }
        if (descriptors[0].revents && !drain(m_outDescriptor, &m_out)) {
            closeDescriptor(&m_outDescriptor);
        }
        if (descriptors[1].revents && !drain(m_errDescriptor, &m_err)) {
            closeDescriptor(&m_errDescriptor);
        }
    }
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Output is drained before reaping because a child blocked on a full pipe would never exit.
    collectOutput(deadline);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Once reaped, the number may go to another process, so neither signal() nor the
            // destructor may use it again.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout m_pid is kept, so the child can still be signalled, waited for again or killed by
    // the destructor. The same -1 also stands for death by a signal.
    return -1;
}

}  // namespace test_support
