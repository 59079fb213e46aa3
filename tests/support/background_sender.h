#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "multicast_sender.h"

namespace test_support {

// Sends a stream to a multicast group from a thread of its own, in datagrams with a pause
// after each. By default it acts like a camera that starts once a receiver has joined the
// group and ends its stream with an empty datagram (which ends it at the receiver at once).
// Its socket lives only while it sends: opened once a member joined, so that a receiver
// counting its own descriptors sees none of the sender's; without that wait, opened at
// once, before the test may add an interface that would make the sender refuse.
// Every wait is bounded: it waits for a member ten seconds at most and sends for a minute
// at most.
class BackgroundSender {
public:
    struct Options {
        std::size_t datagramSize = kDatagramSize;
        unsigned pauseMicroseconds = 300;
        bool waitForMember = true;
        bool endWithEmptyDatagram = true;
        // Rounds through the stream at most (until stopped); 0 repeats it until stopped.
        int repetitions = 1;
        // The sender's address, one of this machine's; null: the loopback's own.
        const char* sourceAddress = nullptr;
    };
    // Sends from the start, with no end of stream, round after round until stopped.
    static Options untilStopped();

    BackgroundSender(const std::string& group, std::uint16_t port,
                     const std::vector<std::uint8_t>& bytes);
    BackgroundSender(const std::string& group, std::uint16_t port,
                     const std::vector<std::uint8_t>& bytes, Options options);
    BackgroundSender(const std::string& group, std::uint16_t port,
                     std::vector<std::vector<std::uint8_t>> datagrams);
    ~BackgroundSender();
    BackgroundSender(const BackgroundSender&) = delete;
    BackgroundSender& operator=(const BackgroundSender&) = delete;

    void stop();
    // True once every datagram of the stream went out (the closing empty one aside).
    bool sentAll() const { return m_sentAll.load(); }
    // True once a datagram could not be sent.
    bool failed() const { return m_failed.load(); }

private:
    void start();
    void run();
    void sendStream();
    void waitForMember() const;
    bool sendRound();

    std::string m_group;
    std::uint16_t m_port;
    std::vector<std::vector<std::uint8_t>> m_datagrams;
    Options m_options;
    std::optional<MulticastSender> m_sender;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sentAll{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

}  // namespace test_support
