/*
 * Builds and takes down network pieces for tests by running `ip` commands and recording how far
 * each build got, so that a destructor undoes only what was made. Build failures become test
 * failures, while destructors run their commands without reporting. The peer namespace is a worker
 * thread that leaves the process's network namespace and then serves a task queue; one mutex and
 * one condition variable carry the start, the tasks and the stop between it and its callers.
 */
#include "network_setup.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <utility>

#include "network_interfaces.h"
#include "test_streams.h"

namespace test_support {

bool runNetworkCommand(const std::vector<std::string>& argv) {
    std::string output;
    const bool ok = runCommand(argv, &output) == 0;
    if (!ok) {
        std::string command;
        for (const std::string& word : argv) {
            command += word + " ";
        }
        ADD_FAILURE() << command << ": " << output;
    }
    return ok;
}

bool runNetworkCommands(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& command : commands) {
        if (!runNetworkCommand(command)) {
            return false;
        }
    }
    return true;
}

namespace {

int joinableIpv4Interfaces() {
    const std::vector<multicast::MulticastInterface> interfaces =
        multicast::multicastInterfaces(AF_INET);
    return static_cast<int>(std::count_if(interfaces.begin(), interfaces.end(),
                                          [](const auto& interface) { return interface.up; }));
}

}  // namespace

bool waitForListedInterfaces(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kInterfaceListingWait;
    // More interfaces than asked for also end the wait. The listing is read afresh on each round,
    // as links come up while this loop sleeps.
    while (joinableIpv4Interfaces() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "fewer than " << count << " interfaces came up";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ExtraAddress::ExtraAddress(std::string address, std::string device)
    : m_address(std::move(address)), m_device(std::move(device)) {
    // When the command fails, for instance because the device already holds the address, m_added
    // stays false and the destructor leaves that address alone.
    m_added = runNetworkCommand({"ip", "addr", "add", m_address, "dev", m_device});
}

ExtraAddress::~ExtraAddress() {
    if (m_added) {
        runCommand({"ip", "addr", "del", m_address, "dev", m_device});
    }
}

VethPair::VethPair(const std::string& name, const std::string& addressA,
                   const std::string& addressB)
    : m_endA(name + "a"), m_endB(name + "b") {
    // m_exists says there is a pair to delete, m_made that it is also fully set up. If a later
    // command fails, the first is true and the second false, and the destructor still deletes the
    // pair.
    m_exists =
        runNetworkCommand({"ip", "link", "add", m_endA, "type", "veth", "peer", "name", m_endB});
    if (!m_exists) {
        return;
    }
    std::vector<std::vector<std::string>> commands;
    for (const auto& [end, address] : {std::pair{m_endA, addressA}, std::pair{m_endB, addressB}}) {
        if (!address.empty()) {
            commands.push_back({"ip", "addr", "add", address, "dev", end});
        }
    }
    commands.push_back({"ip", "link", "set", m_endB, "up"});
    commands.push_back({"ip", "link", "set", m_endA, "up"});
    m_made = runNetworkCommands(commands);
}

VethPair::~VethPair() {
    if (m_exists) {
        // Deleting one end of a veth pair removes the other with it.
        runCommand({"ip", "link", "del", m_endA});
    }
}

bool VethPair::takeDown() {
    return runNetworkCommand({"ip", "link", "set", m_endA, "down"});
}

bool VethPair::remove() {
    // Cleared before the command runs, so the destructor does not try a second deletion, whatever
    // the result here.
    m_exists = false;
    return runNetworkCommand({"ip", "link", "del", m_endA});
}

PeerNamespace::PeerNamespace() : m_thread([this] { serve(); }) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting for the start lets ready() and id() read their fields without the lock: the thread
    // writes them once, before m_started.
    m_changed.wait(lock, [this] { return m_started; });
}

PeerNamespace::~PeerNamespace() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void PeerNamespace::call(const std::function<void()>& task) {
    // The queued task refers to this promise and to the caller's task by reference, which holds
    // because this function does not return before the task has run. It must not be called from
    // within a task: the thread would wait for itself.
    std::promise<void> done;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back([&task, &done] {
            task();
            done.set_value();
        });
    }
    m_changed.notify_all();
    done.get_future().wait();
}

bool PeerNamespace::runNetworkCommands(const std::vector<std::vector<std::string>>& commands) {
    bool ok = false;
    call([&] { ok = test_support::runNetworkCommands(commands); });
    return ok;
}

void PeerNamespace::serve() {
    // unshare moves only the calling thread, so the rest of the process keeps its network.
    const bool ready = ::unshare(CLONE_NEWNET) == 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_threadId = static_cast<pid_t>(::syscall(SYS_gettid));
    m_ready = ready;
    m_started = true;
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        // Reached with an empty queue only when stopping, so tasks queued before the stop still
        // run.
        if (m_tasks.empty()) {
            return;
        }
        const std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // The task runs unlocked, so that other threads can queue more meanwhile.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace test_support
