/*
 * Plays a list of datagrams to a multicast group on a thread that the constructor starts. The
 * thread waits for a member if asked, sends its rounds and closes the socket; stop() raises a flag
 * that the wait and the rounds poll, then joins. The flags are atomic because the test reads them
 * while the thread runs. m_sender needs no lock, since the constructing thread touches it only
 * before the other one exists.
 */
#include "background_sender.h"

#include <unistd.h>

#include <chrono>

#include "process_state.h"

namespace test_support {

namespace {

constexpr auto kMembershipWait = std::chrono::seconds(10);
constexpr auto kLongestSending = std::chrono::seconds(60);

}  // namespace

BackgroundSender::Options BackgroundSender::untilStopped() {
    Options options;
    options.waitForMember = false;
    options.endWithEmptyDatagram = false;
    options.repetitions = 0;
    return options;
}

BackgroundSender::BackgroundSender(const std::string& group, std::uint16_t port,
                                   const std::vector<std::uint8_t>& bytes)
    : BackgroundSender(group, port, bytes, Options()) {}

BackgroundSender::BackgroundSender(const std::string& group, std::uint16_t port,
                                   const std::vector<std::uint8_t>& bytes, Options options)
    : m_group(group),
      m_port(port),
      m_datagrams(datagramsOf(bytes, options.datagramSize)),
      m_options(options) {
    start();
}

// Takes datagrams already cut, so their sizes go out as given, with the default options.
BackgroundSender::BackgroundSender(const std::string& group, std::uint16_t port,
                                   std::vector<std::vector<std::uint8_t>> datagrams)
    : m_group(group), m_port(port), m_datagrams(std::move(datagrams)) {
    start();
}

BackgroundSender::~BackgroundSender() {
    stop();
}

void BackgroundSender::stop() {
    // Set before the join, or a thread that repeats its rounds would hold the caller until its
    // deadline. A second call finds nothing to join.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void BackgroundSender::start() {
    if (!m_options.waitForMember) {
        m_sender.emplace(m_group, m_port, m_options.sourceAddress);
    }
    m_thread = std::thread([this] { run(); });
}

void BackgroundSender::run() {
    if (m_options.waitForMember) {
        waitForMember();
        m_sender.emplace(m_group, m_port, m_options.sourceAddress);
    }
    sendStream();
    m_sender.reset();
}

void BackgroundSender::sendStream() {
    const auto deadline = std::chrono::steady_clock::now() + kLongestSending;
    // With repetitions at 2, rounds 0 and 1 are sent; at 0 only the stop flag, the deadline or a
    // failed send ends the loop. An empty list skips it, as its rounds would spin without a pause.
    for (int round = 0; (m_options.repetitions == 0 || round < m_options.repetitions) && !m_stop &&
                        !m_datagrams.empty() && std::chrono::steady_clock::now() < deadline;
         ++round) {
        if (!sendRound()) {
            return;
        }
    }
    // Set before the empty datagram goes out: the receiver may see the end of the stream
    // and look at this flag before the send returns.
    m_sentAll = !m_stop;
    if (m_options.endWithEmptyDatagram && !m_stop) {
        m_sender->send(nullptr, 0);
    }
}

void BackgroundSender::waitForMember() const {
    const auto deadline = std::chrono::steady_clock::now() + kMembershipWait;
    // Polled every 5 ms; once the ten seconds are over, sending starts even without a member.
    while (membershipCount(m_group) == 0 && !m_stop &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool BackgroundSender::sendRound() {
    for (const auto& datagram : m_datagrams) {
        if (m_stop) {
            return false;
        }
        if (!m_sender->send(datagram)) {
            m_failed = true;
            return false;
        }
        ::usleep(m_options.pauseMicroseconds);
    }
    return true;
}

}  // namespace test_support
