// Whatever flows on the group, an open or a read ends: at the receive timeout when the data
// makes no packet, within moments when the host interrupts. Each input here once kept the
// reader busy for as long as it came.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "background_sender.h"
#include "captured_log.h"
#include "generic_multicast_stream_reader.h"
#include "ingest_support.h"
#include "live_stream_timing.h"
#include "multicast_sender.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "packet_reading.h"
#include "process_state.h"
#include "test_streams.h"
#include "transport_stream.h"

using namespace ingest_test;
using test_support::BackgroundSender;
using Clock = std::chrono::steady_clock;
using test_support::Bytes;

namespace {

// Room for a loaded machine; the goal is a few hundred milliseconds.
constexpr auto kInterruptBound = std::chrono::seconds(2);
constexpr auto kInterruptAfter = std::chrono::milliseconds(300);
// The receive timeout, and room for a loaded machine beyond it.
constexpr auto kTimeoutBound = ulocip::kLiveStreamReceiveTimeout + std::chrono::seconds(3);

using test_support::kNullPid;
using test_support::kTsPayloadSize;
using test_support::TransportStream;

Bytes nullPackets(int count) {
    TransportStream stream;
    const Bytes stuffing(kTsPayloadSize, 0xFF);
    for (int i = 0; i < count; ++i) {
        stream.packet(kNullPid, false, stuffing.data(), stuffing.size());
    }
    return stream.bytes();
}

// Data on one PID that no table names.
Bytes onePidWithoutTables() {
    std::mt19937 generator(11);
    TransportStream stream;
    for (int i = 0; i < 700; ++i) {
        const Bytes payload = test_support::randomBytes(generator, kTsPayloadSize);
        stream.packet(0x100, i % 7 == 0, payload.data(), payload.size());
    }
    return stream.bytes();
}

// Five programs of 200 H.264 streams each, and never a packet of any of them.
Bytes thousandStreamsWithoutData() {
    constexpr int kPrograms = 5;
    constexpr int kStreamsPerProgram = 200;
    TransportStream stream;
    std::map<unsigned, int> programMapPids;
    for (int program = 1; program <= kPrograms; ++program) {
        programMapPids[unsigned(program)] = 0x1000 + program;
    }
    stream.programAssociation(programMapPids);
    for (const auto& [program, pid] : programMapPids) {
        std::vector<int> elementary;
        for (int i = 0; i < kStreamsPerProgram; ++i) {
            elementary.push_back(0x100 + int(program - 1) * kStreamsPerProgram + i);
        }
        stream.programMap(pid, program, 0x1B, elementary);
    }
    return stream.bytes();
}

Bytes randomBytes() {
    std::mt19937 generator(20261224);
    return test_support::randomBytes(generator, 64 * 200);
}

Bytes textOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes hlsMasterPlaylist() {
    return textOf("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\n/nonexistent/camera.m3u8\n");
}

Bytes concatList() {
    return textOf("ffconcat version 1.0\nfile 'camera.ts'\n");
}

Bytes sessionDescription() {
    return textOf(
        "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=camera\nc=IN IP4 239.2.2.2\nt=0 0\n"
        "m=video 6000 RTP/AVP 96\na=rtpmap:96 H264/90000\n");
}

struct EndlessInput {
    const char* name;
    Bytes (*make)();
    std::size_t datagramSize;  // 0: the whole input in one datagram
    unsigned pauseMicroseconds;
};

void PrintTo(const EndlessInput& input, std::ostream* out) {
    *out << input.name;
}

// The input sent round after round, until the test ends.
std::unique_ptr<BackgroundSender> sendEndlessly(const EndlessInput& input) {
    const Bytes bytes = input.make();
    BackgroundSender::Options options = BackgroundSender::untilStopped();
    options.datagramSize = input.datagramSize ? input.datagramSize : bytes.size();
    options.pauseMicroseconds = input.pauseMicroseconds;
    return std::make_unique<BackgroundSender>(kGroup, kPort, bytes, options);
}

// Calls interrupt on the reader from a thread of its own, a moment after the reader has
// joined the group: an open clears an interrupt that came before it, which a loaded machine
// could otherwise deliver before the open has begun.
class LateInterrupt {
public:
    explicit LateInterrupt(GenericMulticastStreamReader& reader, Clock::duration after)
        : m_thread([&reader, after, this] {
              const auto joinDeadline = Clock::now() + kTimeoutBound;
              while (!test_support::groupJoined(kGroup) && Clock::now() < joinDeadline) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              std::this_thread::sleep_for(after);
              m_at = Clock::now();
              reader.interrupt();
          }) {}
    ~LateInterrupt() { join(); }
    LateInterrupt(const LateInterrupt&) = delete;
    LateInterrupt& operator=(const LateInterrupt&) = delete;

    // Whether the call that ended at the time given was ended by the interrupt: after it,
    // and within kInterruptBound. Joins the thread first.
    ::testing::AssertionResult endedTheCallAt(Clock::time_point ended) {
        join();
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(ended - m_at);
        if (late.count() < 0) {
            return ::testing::AssertionFailure()
                   << "the call ended " << -late.count() << " ms before the interrupt";
        }
        if (late >= kInterruptBound) {
            return ::testing::AssertionFailure()
                   << "the call ended " << late.count() << " ms after the interrupt";
        }
        return ::testing::AssertionSuccess();
    }

private:
    void join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    Clock::time_point m_at;
    std::thread m_thread;
};

class EndlessInputOpen : public ::testing::TestWithParam<EndlessInput> {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

TEST_P(EndlessInputOpen, FailsAtTheReceiveTimeoutWhileTheDataFlows) {
    GenericMulticastStreamReader reader(cameraUrl());
    const auto sender = sendEndlessly(GetParam());
    const auto started = Clock::now();
    EXPECT_FALSE(reader.open());
    EXPECT_LT(Clock::now() - started, kTimeoutBound);
    EXPECT_FALSE(sender->failed());
}

TEST_P(EndlessInputOpen, EndsAtOnceWhenInterrupted) {
    GenericMulticastStreamReader reader(cameraUrl());
    const auto sender = sendEndlessly(GetParam());
    LateInterrupt interrupt(reader, kInterruptAfter);
    EXPECT_FALSE(reader.open());
    EXPECT_TRUE(interrupt.endedTheCallAt(Clock::now()));
    ulocip::MediaDataPacket* packet = nullptr;
    EXPECT_EQ(reader.getNextData(&packet), ulocip::RESULT_INTERRUPTED);
    EXPECT_EQ(packet, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EndlessInputOpen,
    ::testing::Values(EndlessInput{"RandomDatagrams", randomBytes, 64, 50000},
                      EndlessInput{"NullPacketsOnly", [] { return nullPackets(700); },
                                   test_support::kDatagramSize, 300},
                      EndlessInput{"OnePidWithoutTables", onePidWithoutTables,
                                   test_support::kDatagramSize, 300},
                      EndlessInput{"ThousandStreamsWithoutData", thousandStreamsWithoutData,
                                   test_support::kDatagramSize, 1000},
                      EndlessInput{"HlsMasterPlaylist", hlsMasterPlaylist, 0, 1000},
                      EndlessInput{"ConcatList", concatList, 0, 1000},
                      EndlessInput{"SessionDescription", sessionDescription, 0, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// A camera whose encoder stalls: its stream turns into null packets, which keep coming.
class StalledEncoder : public LiveStreamFixture {
protected:
    bool sendAndOpenStallingStream() {
        const std::string path = test_support::videoOnlyStream();
        if (path.empty()) {
            return false;
        }
        Bytes bytes = test_support::readFile(path);
        const Bytes stall = nullPackets(7 * 8000);
        bytes.insert(bytes.end(), stall.begin(), stall.end());
        BackgroundSender::Options options;
        options.pauseMicroseconds = 1000;  // the stall lasts well beyond the receive timeout
        sender = std::make_unique<BackgroundSender>(kGroup, kPort, bytes, options);
        return reader.open();
    }
};

TEST_F(StalledEncoder, TheReadFailsAtTheReceiveTimeout) {
    ASSERT_TRUE(sendAndOpenStallingStream());
    int result = 0;
    int packets = 0;
    Clock::time_point lastPacket = Clock::now();
    result = test_support::readEachPacket(reader, 100000, [&](const ulocip::MediaDataPacket&) {
        ++packets;
        lastPacket = Clock::now();
    });
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_GT(packets, 0);
    EXPECT_LT(Clock::now() - lastPacket, kTimeoutBound);
    EXPECT_FALSE(sender->sentAll()) << "the stall must still be flowing when the read fails";
}

TEST_F(StalledEncoder, AnInterruptEndsTheRead) {
    ASSERT_TRUE(sendAndOpenStallingStream());
    LateInterrupt interrupt(reader, std::chrono::milliseconds(1500));
    const int result =
        test_support::readEachPacket(reader, 100000, [](const ulocip::MediaDataPacket&) {});
    EXPECT_TRUE(interrupt.endedTheCallAt(Clock::now()));
    EXPECT_EQ(result, ulocip::RESULT_INTERRUPTED);
}

// A read waiting on a silent network ends when interrupted, not at the receive timeout.
TEST_F(StalledEncoder, AnInterruptEndsAReadOnASilentNetwork) {
    BackgroundSender::Options options;
    options.endWithEmptyDatagram = false;
    ASSERT_TRUE(sendAndOpen(test_support::videoOnlyStream(), options));
    const int packets = int(readUntilFailure(reader, nullptr, 20).size());
    ASSERT_EQ(packets, 20);
    sender.reset();
    // Whatever the demuxer still holds is read out before the wait.
    LateInterrupt interrupt(reader, std::chrono::milliseconds(1000));
    const int result =
        test_support::readEachPacket(reader, 100000, [](const ulocip::MediaDataPacket&) {});
    EXPECT_TRUE(interrupt.endedTheCallAt(Clock::now()));
    EXPECT_EQ(result, ulocip::RESULT_INTERRUPTED);
}

// AAC frames that are nothing but their 7-byte ADTS header, with timestamps.
Bytes adtsHeadersOnly() {
    constexpr int kAudioPid = 0x101;
    TransportStream stream;
    stream.programAssociation({{1, 0x1000}});
    stream.programMap(0x1000, 1, 0x0F, {kAudioPid});
    for (int frame = 0; frame < 400; ++frame) {
        // MPEG-4 AAC LC, 48 kHz, mono, frame length 7: the header alone.
        const Bytes header = {0xFF, 0xF1, 0x4C, 0x40, 0x00, 0xFF, 0xFC};
        stream.pes(kAudioPid, 0xC0, 90000 + frame * 1920, header);
    }
    return stream.bytes();
}

class AdtsHeadersOnly : public LiveStreamFixture {};

// Once delivered without payload, each with a "Wrong data size" assertion in the log.
TEST_F(AdtsHeadersOnly, AreNotDeliveredAsAudio) {
    test_support::CapturedLog log;
    sender = std::make_unique<BackgroundSender>(kGroup, kPort, adtsHeadersOnly());
    ASSERT_TRUE(reader.open());
    reader.setAudioEnabled(true);
    EXPECT_EQ(reader.audioFormat().codec, ulocip::CODEC_AAC);
    EXPECT_TRUE(readUntilFailure(reader).empty());
    EXPECT_TRUE(sender->sentAll());
    EXPECT_EQ(log.count("Wrong data size"), 0);
}

}  // namespace
