// A camera's days, lived quickly: thousands of opens and closes, and minutes of reading
// with the host's packets held and released on threads of its own. Resident memory,
// descriptors and group memberships must stay flat.
//
// The long form, ten thousand opens and 150 s of reading, runs once per CI run: scripts/test
// asks for it with GMP_FULL_SOAK=1 in its first build only. Every other run takes the short
// form, a quarter of the opens and a 40 s read, which still shows a leak per open or a
// steady growth. The sanitizer builds always do: their runtimes make each open many times
// slower, and CI runs them on two cores. Nor do they measure resident memory, which their
// runtimes hold back on purpose (freed blocks wait in a quarantine); LeakSanitizer checks
// at the process's exit what was never given back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "background_sender.h"
#include "fault_support.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "process_state.h"
#include "test_streams.h"

namespace faults {

using std::chrono::seconds;
using std::chrono::steady_clock;
using test_support::BackgroundSender;

namespace {

constexpr bool kSanitized = GMP_SANITIZED_BUILD;
constexpr char kFullSoakVariable[] = "GMP_FULL_SOAK";

bool fullLength() {
    const char* value = std::getenv(kFullSoakVariable);
    return !kSanitized && value && std::string(value) == "1";
}

const int kOpens = fullLength() ? 10000 : 2500;
constexpr int kOpensPerCamera = 2;  // the second one reopens the camera's reader
constexpr int kWarmUpOpens = 200;
constexpr int kOpensBetweenMembershipChecks = 100;
const seconds kReadDuration = fullLength() ? seconds(150) : seconds(40);
constexpr seconds kReadWarmUp = seconds(15);
constexpr seconds kSampleInterval = seconds(5);
// Far less than one reader's 4 MiB arena per thousand opens, far more than the allocator's
// own drift.
constexpr long kResidentGrowthLimitBytes = 8L << 20;
constexpr int kHolderThreads = 3;
constexpr std::size_t kPacketsHeldPerThread = 40;
// A sender sends for a minute at most: a fresh one takes over before that. It opens its
// socket on its own thread, soon after it starts: descriptors are counted only once it had
// ample time to.
constexpr seconds kSenderRelay = seconds(45);
constexpr seconds kSenderSettling = seconds(2);
// A camera's pace for the long read; opens need only their probe's worth of data, soon.
constexpr unsigned kCameraPauseMicroseconds = 1000;
constexpr unsigned kQuickPauseMicroseconds = 50;

struct Footprint {
    long residentBytes;
    int descriptors;
    int memberships;

    static Footprint now() {
        return {test_support::residentBytes(), test_support::openDescriptorCount(),
                test_support::membershipCount(kGroup)};
    }
};

// The figures go into the test's output, for whoever follows them from run to run.
void printGrowth(const char* what, const Footprint& from, const Footprint& to) {
    std::printf("%s: resident memory %+ld KiB, descriptors %d -> %d, memberships %d -> %d\n", what,
                (to.residentBytes - from.residentBytes) / 1024, from.descriptors, to.descriptors,
                from.memberships, to.memberships);
}

// A camera that sends its stream round after round for as long as the test needs: each
// BackgroundSender is bounded, so a fresh one takes over now and then.
class EndlessCamera {
public:
    EndlessCamera(const std::string& path, unsigned pauseMicroseconds)
        : m_bytes(test_support::readFile(path)), m_pauseMicroseconds(pauseMicroseconds) {
        relay();
    }

    void keepSending() {
        if (steady_clock::now() - m_started >= kSenderRelay) {
            relay();
        }
    }
    bool failed() const { return m_sender->failed(); }
    bool settled() const { return steady_clock::now() - m_started >= kSenderSettling; }
    void waitUntilSettled() const { std::this_thread::sleep_until(m_started + kSenderSettling); }

private:
    void relay() {
        m_sender.reset();
        BackgroundSender::Options options = BackgroundSender::untilStopped();
        options.pauseMicroseconds = m_pauseMicroseconds;
        m_sender = std::make_unique<BackgroundSender>(kGroup, kPort, m_bytes, options);
        m_started = steady_clock::now();
    }

    std::vector<std::uint8_t> m_bytes;
    unsigned m_pauseMicroseconds;
    std::unique_ptr<BackgroundSender> m_sender;
    steady_clock::time_point m_started;
};

// Threads that each hold the last packets handed to them, as a recorder or a slow viewer
// would, and give back the oldest as new ones come: packets are released on these threads,
// never on the reading one.
class PacketHolders {
public:
    PacketHolders() {
        for (int index = 0; index < kHolderThreads; ++index) {
            m_holders.push_back(std::make_unique<Holder>());
        }
    }
    ~PacketHolders() {
        for (auto& holder : m_holders) {
            holder->stop();
        }
    }

    void hold(ulocip::MediaDataPacket* packet) {
        m_holders[m_next]->take(packet);
        m_next = (m_next + 1) % m_holders.size();
    }

private:
    class Holder {
    public:
        Holder() : m_thread([this] { run(); }) {}

        void take(ulocip::MediaDataPacket* packet) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_incoming.push_back(packet);
            m_changed.notify_one();
        }
        void stop() {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stopping = true;
                m_changed.notify_one();
            }
            m_thread.join();
        }

    private:
        void run() {
            std::deque<ulocip::MediaDataPacket*> held;
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stopping) {
                m_changed.wait(lock, [this] { return m_stopping || !m_incoming.empty(); });
                std::deque<ulocip::MediaDataPacket*> incoming;
                incoming.swap(m_incoming);
                lock.unlock();
                for (ulocip::MediaDataPacket* packet : incoming) {
                    held.push_back(packet);
                    if (held.size() > kPacketsHeldPerThread) {
                        held.front()->releaseRef();
                        held.pop_front();
                    }
                }
                lock.lock();
            }
            for (ulocip::MediaDataPacket* packet : m_incoming) {
                packet->releaseRef();
            }
            for (ulocip::MediaDataPacket* packet : held) {
                packet->releaseRef();
            }
        }

        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::deque<ulocip::MediaDataPacket*> m_incoming;
        bool m_stopping = false;
        std::thread m_thread;
    };

    std::vector<std::unique_ptr<Holder>> m_holders;
    std::size_t m_next = 0;
};

class CameraDays : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        // Datagrams lost to a full socket buffer are no matter here.
        av_log_set_level(AV_LOG_FATAL);
        ASSERT_TRUE(m_plugin.loaded());
    }

    HostPlugin m_plugin;
};

// Opens a camera's live stream kOpensPerCamera times and reads a packet after each open.
void openAndReadACamera(const HostPlugin& plugin, int firstOpen) {
    HostCamera camera(plugin, cameraUrl(kGroup));
    ASSERT_TRUE(camera.ready());
    for (int open = firstOpen; open < firstOpen + kOpensPerCamera; ++open) {
        plugin_host::InterfaceRef<ulocip::StreamReader> reader(camera.openLiveStream());
        ASSERT_TRUE(reader) << "open " << open;
        ulocip::MediaDataPacket* packet = nullptr;
        ASSERT_EQ(reader->getNextData(&packet), ulocip::RESULT_OK) << "open " << open;
        packet->releaseRef();
        if (open % kOpensBetweenMembershipChecks == 0) {
            ASSERT_EQ(test_support::membershipCount(kGroup), 1) << "open " << open;
        }
    }
}

TEST_F(CameraDays, ThousandsOfOpensAndClosesLeaveNothingBehind) {
    const std::string path = test_support::smallH264Stream();
    ASSERT_FALSE(path.empty());
    EndlessCamera sender(path, kQuickPauseMicroseconds);
    Footprint warmedUp{};
    for (int open = 0; open < kOpens; open += kOpensPerCamera) {
        sender.keepSending();
        ASSERT_NO_FATAL_FAILURE(openAndReadACamera(m_plugin, open));
        if (open == kWarmUpOpens) {
            warmedUp = Footprint::now();
        }
    }
    sender.waitUntilSettled();
    const Footprint last = Footprint::now();
    printGrowth("after the warm-up to the last open", warmedUp, last);
    EXPECT_FALSE(sender.failed());
    EXPECT_EQ(last.memberships, 0);
    EXPECT_EQ(last.descriptors, warmedUp.descriptors);
    if (!kSanitized) {
        EXPECT_LE(last.residentBytes - warmedUp.residentBytes, kResidentGrowthLimitBytes);
    }
}

TEST_F(CameraDays, MinutesOfReadingWithPacketsHeldOnOtherThreadsStayFlat) {
    const std::string path = test_support::h264AacStream();
    ASSERT_FALSE(path.empty());
    EndlessCamera sender(path, kCameraPauseMicroseconds);
    HostCamera camera(m_plugin, cameraUrl(kGroup), /*audio=*/true);
    ASSERT_TRUE(camera.ready());
    plugin_host::InterfaceRef<ulocip::StreamReader> reader(camera.openLiveStream());
    ASSERT_TRUE(reader);
    std::vector<Footprint> samples;
    long long packets = 0;
    {
        PacketHolders holders;
        const auto start = steady_clock::now();
        auto nextSample = start + kReadWarmUp;
        while (steady_clock::now() - start < kReadDuration) {
            sender.keepSending();
            ulocip::MediaDataPacket* packet = nullptr;
            ASSERT_EQ(reader->getNextData(&packet), ulocip::RESULT_OK) << "packet " << packets;
            holders.hold(packet);
            ++packets;
            if (steady_clock::now() >= nextSample && sender.settled()) {
                samples.push_back(Footprint::now());
                nextSample += kSampleInterval;
            }
        }
    }
    ASSERT_GE(samples.size(), 2u);
    printGrowth("after the warm-up to the end of the read", samples.front(), samples.back());
    EXPECT_FALSE(sender.failed());
    EXPECT_GT(packets, 1000);
    for (const Footprint& sample : samples) {
        EXPECT_EQ(sample.memberships, 1);
        EXPECT_EQ(sample.descriptors, samples.front().descriptors);
        if (!kSanitized) {
            EXPECT_LE(sample.residentBytes - samples.front().residentBytes,
                      kResidentGrowthLimitBytes);
        }
    }
}

}  // namespace

}  // namespace faults
