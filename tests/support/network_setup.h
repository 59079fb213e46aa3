#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The pieces a test adds to its private network (addresses, veth pairs, a second
// namespace). Each is given back by its destructor, even when the test fails; failures to
// build one are test failures that name the command.
namespace test_support {

// Runs a command that builds the network (`ip ...`); a failure is a test failure that
// names the command and what it printed.
bool runNetworkCommand(const std::vector<std::string>& argv);
// Runs the commands in order, up to the first that fails.
bool runNetworkCommands(const std::vector<std::vector<std::string>>& commands);

// How long a link may take to be listed after the command that brought it up returned.
constexpr std::chrono::seconds kInterfaceListingWait{10};

// Waits, kInterfaceListingWait at most, until the receive path's listing holds the count
// given of IPv4 interfaces that can multicast: a link reports itself up a moment after the
// command returns, and only then does an opening stream join a group on it.
bool waitForListedInterfaces(int count);

// An address on a device of this namespace.
class ExtraAddress {
public:
    explicit ExtraAddress(std::string address, std::string device = "lo");
    ~ExtraAddress();
    ExtraAddress(const ExtraAddress&) = delete;
    ExtraAddress& operator=(const ExtraAddress&) = delete;

    bool added() const { return m_added; }

private:
    std::string m_address;
    std::string m_device;
    bool m_added = false;
};

// A veth pair with both ends in this namespace, "<name>a" and "<name>b", both up; each end
// holds the address beside it, none when that is empty.
class VethPair {
public:
    VethPair(const std::string& name, const std::string& addressA, const std::string& addressB);
    ~VethPair();
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;

    bool made() const { return m_made; }
    const std::string& endA() const { return m_endA; }
    const std::string& endB() const { return m_endB; }

    // Takes end a down; the pair stays.
    bool takeDown();
    // Deletes the pair (both ends) before the destructor would.
    bool remove();

private:
    std::string m_endA;
    std::string m_endB;
    bool m_made = false;
    bool m_exists = false;
};

// A second network namespace, reached through a thread that lives in it: the commands that
// thread runs, and the sockets it makes, belong to that namespace.
// Threads: call() and runNetworkCommands() from any thread; each waits for its task.
class PeerNamespace {
public:
    PeerNamespace();
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    bool ready() const { return m_ready; }
    // What `ip link ... netns` takes to name this namespace.
    std::string id() const { return std::to_string(m_threadId); }

    // Runs the task on the namespace's thread and waits for it.
    void call(const std::function<void()>& task);
    bool runNetworkCommands(const std::vector<std::vector<std::string>>& commands);

private:
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_started = false;
    bool m_stopping = false;
    bool m_ready = false;
    pid_t m_threadId = 0;
    std::thread m_thread;
};

}  // namespace test_support
