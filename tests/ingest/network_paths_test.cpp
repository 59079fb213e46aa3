// Networks as servers have them, each built inside the test's private namespace: many
// interfaces, two interfaces sharing an address, a group reaching the machine over two paths
// from a bridge in a second namespace, an interface that comes up mid-stream, a chosen
// interface, and several senders on one group.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "background_sender.h"
#include "ffmpeg_deleters.h"
#include "file_contents.h"
#include "generic_multicast_io_device.h"
#include "ingest_support.h"
#include "multicast_sender.h"
#include "named_streams.h"
#include "network_interfaces.h"
#include "network_namespace.h"
#include "network_setup.h"
#include "process_state.h"
#include "sender_namespace.h"
#include "test_streams.h"

using namespace ingest_test;
using test_support::BackgroundSender;
using test_support::PeerNamespace;
using test_support::runNetworkCommand;
using test_support::VethPair;
using test_support::waitForListedInterfaces;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

int indexOf(const std::string& name) {
    return static_cast<int>(::if_nametoindex(name.c_str()));
}

// Interfaces that can multicast, one address each, removed with the object: the two ends
// of veth pairs, both in this namespace.
class ExtraInterfaces {
public:
    explicit ExtraInterfaces(const std::vector<std::string>& addresses) {
        for (std::size_t i = 0; i < addresses.size(); i += 2) {
            const std::string second = i + 1 < addresses.size() ? addresses[i + 1] : "";
            m_pairs.push_back(
                std::make_unique<VethPair>("gmpv" + std::to_string(i / 2), addresses[i], second));
            if (!m_pairs.back()->made()) {
                return;
            }
            m_names.push_back(m_pairs.back()->endA());
            m_names.push_back(m_pairs.back()->endB());
        }
        m_names.resize(addresses.size());
        m_made = waitForListedInterfaces(int(addresses.size()) + 1);
    }

    bool made() const { return m_made; }
    const std::vector<std::string>& names() const { return m_names; }

private:
    std::vector<std::unique_ptr<VethPair>> m_pairs;
    std::vector<std::string> m_names;
    bool m_made = false;
};

std::unique_ptr<GenericMulticastIoDevice> openedDevice(const QUrl& url) {
    auto device = std::make_unique<GenericMulticastIoDevice>(url);
    device->open(QIODevice::ReadOnly);
    return device;
}

QUrl cameraUrlWith(const std::string& query) {
    return QUrl(QString("udp://%1:%2/camera1?%3").arg(kGroup).arg(kPort).arg(query.c_str()));
}

int systemMembershipLimit() {
    std::ifstream limit("/proc/sys/net/ipv4/igmp_max_memberships");
    int value = 0;
    limit >> value;
    return value;
}

class ManyInterfaces : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

// Beyond the system's memberships per socket the joins fail; the stream is still heard on
// the interfaces joined, loopback first among them.
TEST_F(ManyInterfaces, JoinsBeyondTheSystemLimitAreSkipped) {
    const int limit = systemMembershipLimit();
    ASSERT_GT(limit, 0);
    // Made while loopback is still the only interface: the sender refuses otherwise.
    test_support::MulticastSender sender(kGroup, kPort);
    std::vector<std::string> addresses;
    for (int i = 0; i < limit + 4; ++i) {
        addresses.push_back("10.50." + std::to_string(i) + ".1/24");
    }
    const ExtraInterfaces extra(addresses);
    ASSERT_TRUE(extra.made());

    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    EXPECT_EQ(int(device->joinedInterfaces().size()), limit);
    EXPECT_EQ(device->socket()->lastFailure().step, multicast::SocketStep::Join);
    EXPECT_EQ(device->socket()->lastFailure().error, ENOBUFS);
    ASSERT_TRUE(sender.send("heard", 5));
    char buffer[64];
    EXPECT_EQ(device->read(buffer, sizeof buffer), 5);
}

TEST_F(ManyInterfaces, TwoInterfacesSharingAnAddressAreBothJoined) {
    const ExtraInterfaces extra({"10.51.0.1/24", "10.51.0.1/24"});
    ASSERT_TRUE(extra.made());
    const auto device = openedDevice(cameraUrl());
    ASSERT_TRUE(device->isOpen());
    const std::vector<int>& joined = device->joinedInterfaces();
    EXPECT_EQ(std::set<int>(joined.begin(), joined.end()),
              (std::set<int>{indexOf("lo"), indexOf(extra.names()[0]), indexOf(extra.names()[1])}));
    EXPECT_EQ(test_support::membershipCount(kGroup), 3);
}

TEST_F(ManyInterfaces, LocalAddressJoinsOnlyTheInterfaceThatHoldsIt) {
    const ExtraInterfaces extra({"10.52.0.1/24", "10.53.0.1/24"});
    ASSERT_TRUE(extra.made());
    // Any of the interface's addresses names it, not only the first.
    ASSERT_TRUE(runNetworkCommand({"ip", "addr", "add", "10.52.9.1/24", "dev", extra.names()[0]}));
    const auto device = openedDevice(cameraUrlWith("localaddr=10.52.9.1"));
    ASSERT_TRUE(device->isOpen());
    EXPECT_EQ(device->joinedInterfaces(), std::vector<int>{indexOf(extra.names()[0])});
    EXPECT_EQ(test_support::membershipCount(kGroup), 1);

    const auto nowhere = openedDevice(cameraUrlWith("localaddr=10.99.0.1"));
    EXPECT_FALSE(nowhere->isOpen()) << "no interface holds the address";
    EXPECT_TRUE(nowhere->joinedInterfaces().empty());
}

// Sends random datagrams to the group from a second local address, as a stranger on the
// camera's network would, until destroyed (a minute at most).
class StrangerOnTheGroup {
public:
    explicit StrangerOnTheGroup(const char* source)
        : m_thread([this, source] {
              const int descriptor = test_support::boundUdpSocket(source, 0);
              const sockaddr_in to = test_support::ipv4Endpoint(kGroup, kPort);
              m_failed = descriptor < 0;
              std::mt19937 generator(5);
              for (int i = 0; i < 60000 && !m_stop && !m_failed; ++i) {
                  const Bytes noise = test_support::randomBytes(generator, 1316);
                  m_failed = ::sendto(descriptor, noise.data(), noise.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              if (descriptor >= 0) {
                  ::close(descriptor);
              }
          }) {}
    ~StrangerOnTheGroup() {
        m_stop = true;
        m_thread.join();
    }
    StrangerOnTheGroup(const StrangerOnTheGroup&) = delete;
    StrangerOnTheGroup& operator=(const StrangerOnTheGroup&) = delete;

    bool failed() const { return m_failed; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

struct SenderFilter {
    const char* name;
    const char* query;
};

void PrintTo(const SenderFilter& filter, std::ostream* out) {
    *out << filter.name;
}

class SenderFilters : public ::testing::TestWithParam<SenderFilter> {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK_NAMESPACE(); }
};

// The camera sends from 127.0.0.1, a stranger from 127.0.0.2 to the same group: with the
// stranger filtered out the stream comes whole, byte for byte.
TEST_P(SenderFilters, KeepTheStrangerOutOfTheStream) {
    const std::string path = test_support::videoOnlyStream();
    ASSERT_FALSE(path.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    GenericMulticastStreamReader reader(cameraUrlWith(GetParam().query));
    const StrangerOnTheGroup stranger("127.0.0.2");
    BackgroundSender camera(kGroup, kPort, test_support::readFile(path), repeated(1, 1000));
    ASSERT_TRUE(reader.open());
    const auto packets = readUntilFailure(reader);
    std::int64_t bytes = 0;
    for (const Delivered& packet : packets) {
        bytes += std::int64_t(packet.payload.size());
    }
    EXPECT_EQ(int(packets.size()), file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(bytes, file.bytesPerStream.at(0));
    EXPECT_FALSE(stranger.failed());
}

INSTANTIATE_TEST_SUITE_P(Query, SenderFilters,
                         ::testing::Values(SenderFilter{"Sources", "sources=127.0.0.1"},
                                           SenderFilter{"Block", "block=127.0.0.2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The camera's side of the paths: a namespace with a bridge, 10.80.0.5, whose ports are
// veth pairs to this namespace. Each path is one veth: "a" ends here as a0 (10.80.0.1),
// "b" as b0 (10.80.0.2), on one segment as two NICs of a server are. The camera sends
// through the bridge, which floods each datagram to every path.
class BridgedCamera {
public:
    bool made() const { return m_sender.made(); }

    // A path through the bridge, seen here as <name>0 with the address given.
    bool addPath(const std::string& name, const std::string& address) {
        return m_sender.addPath(name, address);
    }

    // Sends the bytes through the bridge in datagrams, round after round, with the pause
    // after each, until destroyed (a minute at most); first it waits, ten seconds at most,
    // for the memberships of this namespace to reach the count given.
    class Sender {
    public:
        Sender(PeerNamespace& peer, const Bytes& bytes, int rounds, std::chrono::microseconds pause,
               int memberships)
            : m_datagrams(test_support::datagramsOf(bytes)) {
            peer.call([this] { m_descriptor = bridgeSocket(); });
            m_thread = std::thread([this, rounds, pause, memberships] {
                const auto deadline = Clock::now() + std::chrono::seconds(10);
                while (test_support::membershipCount(kGroup) < memberships && !m_stop &&
                       Clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                send(rounds, pause);
            });
        }
        ~Sender() {
            m_stop = true;
            m_thread.join();
            if (m_descriptor >= 0) {
                ::close(m_descriptor);
            }
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;

        bool sentAll() const { return m_sentAll; }
        bool failed() const { return m_failed; }

    private:
        static int bridgeSocket() {
            const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ip_mreqn through{};
            through.imr_ifindex =
                static_cast<int>(::if_nametoindex(test_support::SenderNamespace::kBridge));
            if (descriptor >= 0 && ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &through,
                                                sizeof through) != 0) {
                ::close(descriptor);
                return -1;
            }
            return descriptor;
        }

        void send(int rounds, std::chrono::microseconds pause) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            ::inet_pton(AF_INET, kGroup, &to.sin_addr);
            const auto deadline = Clock::now() + std::chrono::minutes(1);
            for (int round = 0; round < rounds && !m_stop && Clock::now() < deadline; ++round) {
                for (const Bytes& datagram : m_datagrams) {
                    if (m_stop) {
                        return;
                    }
                    if (::sendto(m_descriptor, datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
                        m_failed = true;
                        return;
                    }
                    std::this_thread::sleep_for(pause);
                }
            }
            m_sentAll = !m_stop;
        }

        std::vector<Bytes> m_datagrams;
        int m_descriptor = -1;
        std::atomic<bool> m_stop{false};
        std::atomic<bool> m_sentAll{false};
        std::atomic<bool> m_failed{false};
        std::thread m_thread;
    };

    // Rounds enough for the sender's minute, however slow the machine.
    static constexpr int kUntilDestroyed = std::numeric_limits<int>::max();

    std::unique_ptr<Sender> send(const Bytes& bytes, int rounds, std::chrono::microseconds pause,
                                 int memberships = 0) {
        return std::make_unique<Sender>(m_sender.peer(), bytes, rounds, pause, memberships);
    }

private:
    test_support::SenderNamespace m_sender{"10.80.0.5/24"};
};

// The pause after each datagram that sends one of the test streams (three seconds long) as
// fast as the camera would.
std::chrono::microseconds realTimePause(const Bytes& stream) {
    constexpr std::chrono::microseconds kStreamDuration = std::chrono::seconds(3);
    return kStreamDuration / test_support::datagramsOf(stream).size();
}

class TwoPaths : public ::testing::Test {
protected:
    static constexpr int kPaths = 2;

    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        // Both paths deliver: no reverse-path filter drops the second copy.
        ASSERT_TRUE(
            runNetworkCommand({"sh", "-c", "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter"}));
        ASSERT_TRUE(m_camera.made());
        ASSERT_TRUE(m_camera.addPath("a", "10.80.0.1/24"));
        ASSERT_TRUE(m_camera.addPath("b", "10.80.0.2/24"));
        ASSERT_TRUE(waitForListedInterfaces(kPaths + 1));
        m_path = test_support::h264AacStream();
        ASSERT_FALSE(m_path.empty());
        m_file = test_support::demuxFile(m_path);
    }

    // Sends the stream round after round as fast as the camera would, once every path's
    // membership is in.
    std::unique_ptr<BridgedCamera::Sender> sendInRealTime(int rounds) {
        const Bytes bytes = test_support::readFile(m_path);
        return m_camera.send(bytes, rounds, realTimePause(bytes), kPaths + 1);
    }

    BridgedCamera m_camera;
    std::string m_path;
    test_support::FileContents m_file;
    // Declared after the camera, so that it goes first.
    GenericMulticastStreamReader m_reader{cameraUrl()};
};

std::atomic<int> g_decoderErrors{0};

void countDecoderErrors(void*, int level, const char*, va_list) {
    if (level <= AV_LOG_ERROR) {
        ++g_decoderErrors;
    }
}

struct DecodedVideo {
    int frames = 0;
    int errors = 0;  // refused packets and errors the decoder logged
};

// The delivered H.264 payloads, in order, through FFmpeg's decoder, as a recording of them
// would be played.
DecodedVideo decodeH264(const std::vector<Delivered>& packets) {
    DecodedVideo decoded;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    const ffmpeg::CodecContextPointer context(avcodec_alloc_context3(codec));
    const ffmpeg::PacketPointer packet(av_packet_alloc());
    const ffmpeg::FramePointer frame(av_frame_alloc());
    if (!codec || !context || !packet || !frame ||
        avcodec_open2(context.get(), codec, nullptr) < 0) {
        decoded.errors = 1;
        return decoded;
    }
    g_decoderErrors = 0;
    av_log_set_callback(countDecoderErrors);
    const auto receiveFrames = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            ++decoded.frames;
        }
    };
    for (const Delivered& delivered : packets) {
        if (delivered.type != ulocip::DATA_PACKET_VIDEO ||
            av_new_packet(packet.get(), int(delivered.payload.size())) < 0) {
            continue;
        }
        std::memcpy(packet->data, delivered.payload.data(), delivered.payload.size());
        decoded.errors += avcodec_send_packet(context.get(), packet.get()) < 0;
        av_packet_unref(packet.get());
        receiveFrames();
    }
    avcodec_send_packet(context.get(), nullptr);
    receiveFrames();
    av_log_set_callback(av_log_default_callback);
    decoded.errors += g_decoderErrors;
    return decoded;
}

bool strictlyIncreasing(const std::vector<Delivered>& packets, ulocip::DataPacketType type) {
    std::int64_t previous = -1;
    for (const Delivered& packet : packets) {
        if (packet.type == type) {
            if (packet.timestamp <= previous) {
                return false;
            }
            previous = packet.timestamp;
        }
    }
    return true;
}

// Every datagram arrives twice, once per path: every frame is still delivered once.
// The host pauses its reading for a while mid-stream, as a busy one does: the copies that
// queued up meanwhile are still told apart.
TEST_F(TwoPaths, EveryFrameComesOnceWithTimestampsThatNeverGoBack) {
    constexpr int kPacketsBeforeThePause = 20;
    const auto sender =
        m_camera.send(test_support::readFile(m_path), 1, std::chrono::milliseconds(5), kPaths + 1);
    ASSERT_TRUE(m_reader.open());
    m_reader.setAudioEnabled(true);
    std::vector<Delivered> packets = readUntilFailure(m_reader, nullptr, kPacketsBeforeThePause);
    ASSERT_EQ(int(packets.size()), kPacketsBeforeThePause);
    // Long against the copies' interval: both paths' copies queue up meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(750));
    const auto rest = readUntilFailure(m_reader);
    packets.insert(packets.end(), rest.begin(), rest.end());
    EXPECT_TRUE(sender->sentAll());
    EXPECT_EQ(test_support::membershipCount(kGroup), kPaths + 1);
    EXPECT_EQ(packetsOfType(packets, ulocip::DATA_PACKET_VIDEO),
              m_file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(packetsOfType(packets, ulocip::DATA_PACKET_AUDIO),
              m_file.packetsPerMediaType.at(AVMEDIA_TYPE_AUDIO));
    EXPECT_TRUE(strictlyIncreasing(packets, ulocip::DATA_PACKET_VIDEO));
    EXPECT_TRUE(strictlyIncreasing(packets, ulocip::DATA_PACKET_AUDIO));
    const DecodedVideo decoded = decodeH264(packets);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.frames, m_file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO));
}

// Each path in turn fails mid-stream, one of them the path the stream was taking: the
// stream goes on over the other without a reopen, losing at most the frames of the
// switch-over.
TEST_F(TwoPaths, AFailingPathSwitchesTheStreamOverToTheOther) {
    constexpr int kRounds = 4;
    const auto sender = sendInRealTime(kRounds);
    ASSERT_TRUE(m_reader.open());
    std::thread failures([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        runNetworkCommand({"ip", "link", "set", "a0", "down"});
        std::this_thread::sleep_for(std::chrono::seconds(3));
        runNetworkCommand({"ip", "link", "set", "a0", "up"});
        // The path that came back is joined again at the device's next interface scan;
        // only then may the other fail, or the frames until that scan are lost as well.
        const auto rejoinDeadline =
            std::chrono::steady_clock::now() + 2 * GenericMulticastIoDevice::kInterfaceScanPeriod;
        while (test_support::membershipCount(kGroup) < kPaths + 1 &&
               std::chrono::steady_clock::now() < rejoinDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A path is taken only once it has brought copies of the stream's datagrams: give
        // the one that came back time to bring some before the other fails.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        runNetworkCommand({"ip", "link", "set", "b0", "down"});
    });
    int result = 0;
    const auto packets = readUntilFailure(m_reader, &result);
    failures.join();
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_TRUE(sender->sentAll()) << "the stream ended before the camera did";
    const int video = packetsOfType(packets, ulocip::DATA_PACKET_VIDEO);
    const int sent = kRounds * m_file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO);
    // A switch-over of 250 ms costs about 6 frames at 25 frames/s, and the frame it cuts.
    EXPECT_LE(video, sent);
    EXPECT_GE(video, sent - 2 * 15);
}

// A camera's stream as the paths carry it.
struct CameraStream {
    const char* name;
    std::string (*make)();
};

void PrintTo(const CameraStream& stream, std::ostream* out) {
    *out << stream.name;
}

class TwoPathsOfCamera : public TwoPaths, public testing::WithParamInterface<CameraStream> {
protected:
    void SetUp() override {
        TwoPaths::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_path = GetParam().make();
        ASSERT_FALSE(m_path.empty());
        m_file = test_support::demuxFile(m_path);
    }
};

// The paths flap in turn, each 200 ms down and then up while the other carries every
// datagram: each datagram is taken from whichever path brings it first, so that one path's
// holes are filled from the other and no frame is lost, whichever path the stream took. Also
// when many datagrams have the bytes of earlier ones, as those of constant rate do.
TEST_P(TwoPathsOfCamera, AFlappingPathLosesNoFrame) {
    constexpr int kRounds = 2;
    const auto sender = sendInRealTime(kRounds);
    ASSERT_TRUE(m_reader.open());
    m_reader.setAudioEnabled(true);
    std::atomic<bool> flapping{true};
    std::thread flaps([&flapping] {
        for (int flap = 0; flap < 15 && flapping; ++flap) {
            const std::string path = flap % 2 ? "b0" : "a0";
            runNetworkCommand({"ip", "link", "set", path, "down"});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            runNetworkCommand({"ip", "link", "set", path, "up"});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const auto packets = readUntilFailure(m_reader);
    flapping = false;
    flaps.join();
    EXPECT_TRUE(sender->sentAll());
    EXPECT_EQ(packetsOfType(packets, ulocip::DATA_PACKET_VIDEO),
              kRounds * m_file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(packetsOfType(packets, ulocip::DATA_PACKET_AUDIO),
              kRounds * m_file.packetsPerMediaType.at(AVMEDIA_TYPE_AUDIO));
    EXPECT_EQ(decodeH264(packets).errors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, TwoPathsOfCamera,
    testing::Values(CameraStream{"VariableRate", test_support::h264AacStream},
                    CameraStream{"ConstantRate", test_support::constantRateH264AacStream}),
    [](const testing::TestParamInfo<CameraStream>& info) { return std::string(info.param.name); });

// Two cameras, an H.264 one and an MPEG-2 one, either both of variable rate or both of
// constant rate (whose null packets pad both streams with the same bytes).
struct TwoCameras {
    const char* name;
    std::string (*camera)();
    std::string (*other)();
};

void PrintTo(const TwoCameras& cameras, std::ostream* out) {
    *out << cameras.name;
}

class OtherCameraOnAnotherPath : public testing::TestWithParam<TwoCameras> {};

// The same group and port reach the machine on two networks from two different cameras;
// the first falls silent for two seconds. Its stream never takes the other's datagrams.
TEST_P(OtherCameraOnAnotherPath, IsNeverTakenWhenTheCameraFallsSilent) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    ASSERT_TRUE(runNetworkCommand({"sh", "-c", "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter"}));
    BridgedCamera camera;
    BridgedCamera other;
    ASSERT_TRUE(camera.made() && other.made());
    ASSERT_TRUE(camera.addPath("a", "10.80.0.1/24"));
    ASSERT_TRUE(other.addPath("b", "10.80.0.2/24"));
    ASSERT_TRUE(waitForListedInterfaces(3));
    const std::string path = GetParam().camera();
    const std::string otherPath = GetParam().other();
    ASSERT_FALSE(path.empty() || otherPath.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    const Bytes bytes = test_support::readFile(path);
    const auto pause = realTimePause(bytes);

    GenericMulticastStreamReader reader(cameraUrl());
    auto first = camera.send(bytes, 1, pause, 3);
    ASSERT_TRUE(reader.open());
    // Only now: the stream is the first camera's, as the one heard first. Were both to start
    // together, the open could begin on either.
    const auto intruder =
        other.send(test_support::readFile(otherPath), 20, std::chrono::milliseconds(2), 3);
    std::vector<Delivered> packets;
    std::thread silence([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!first->sentAll() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        first = camera.send(bytes, 1, pause);
    });
    int result = 0;
    packets = readUntilFailure(reader, &result);
    silence.join();
    int otherCodec = 0;
    for (const Delivered& packet : packets) {
        otherCodec += packet.codec == ulocip::CODEC_MPEG2_VIDEO;
    }
    EXPECT_EQ(otherCodec, 0);
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_EQ(packetsOfType(packets, ulocip::DATA_PACKET_VIDEO),
              2 * file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO));
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, OtherCameraOnAnotherPath,
    testing::Values(TwoCameras{"VariableRate", test_support::h264AacStream,
                               test_support::mpeg2Mp2Stream},
                    TwoCameras{"ConstantRate", test_support::constantRateH264AacStream,
                               test_support::constantRateMpeg2Mp2Stream}),
    [](const testing::TestParamInfo<TwoCameras>& info) { return std::string(info.param.name); });

// The group comes only over an interface that appears while the stream is open: it is
// joined without a reopen. It carries another camera (the same file sent twice would make
// the new interface's datagrams copies of the stream's), so the stream does not take it:
// once the first sender stops, the read fails, and a reopen receives the camera over the
// new interface.
TEST_F(ManyInterfaces, AnInterfaceThatComesUpMidStreamIsJoined) {
    const std::string path = test_support::h264AacStream();
    const std::string movedPath = test_support::mpeg2Mp2Stream();
    ASSERT_FALSE(path.empty() || movedPath.empty());
    GenericMulticastStreamReader reader(cameraUrl());
    auto loopback = std::make_unique<BackgroundSender>(kGroup, kPort, test_support::readFile(path),
                                                       BackgroundSender::untilStopped());
    ASSERT_TRUE(reader.open());

    BridgedCamera camera;
    ASSERT_TRUE(camera.made());
    ASSERT_TRUE(camera.addPath("a", "10.80.0.1/24"));
    // It sends until the end of the test: on a loaded machine the wait for the join and the
    // read's timeout take many seconds, and the reopen needs the camera still sending.
    const auto moved = camera.send(test_support::readFile(movedPath),
                                   BridgedCamera::kUntilDestroyed, std::chrono::milliseconds(1));
    int result = ulocip::RESULT_OK;
    for (int call = 0; call < 100000 && loopback; ++call) {
        ulocip::MediaDataPacket* packet = nullptr;
        result = reader.getNextData(&packet);
        if (result != ulocip::RESULT_OK) {
            break;
        }
        packet->releaseRef();
        if (test_support::membershipCount(kGroup) >= 2) {
            loopback.reset();
        }
    }
    EXPECT_EQ(result, ulocip::RESULT_OK);
    ASSERT_FALSE(loopback) << "the new interface was never joined";
    for (const Delivered& packet : readUntilFailure(reader, &result)) {
        EXPECT_NE(packet.codec, ulocip::CODEC_MPEG2_VIDEO) << "the other camera was merged";
    }
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    ASSERT_TRUE(reader.open());
    const std::vector<Delivered> reopened = readUntilFailure(reader, nullptr, 50);
    ASSERT_EQ(reopened.size(), 50u);
    int movedVideo = 0;
    for (const Delivered& packet : reopened) {
        movedVideo += packet.codec == ulocip::CODEC_MPEG2_VIDEO;
    }
    EXPECT_GT(movedVideo, 0);
    EXPECT_EQ(movedVideo, packetsOfType(reopened, ulocip::DATA_PACKET_VIDEO));
    EXPECT_FALSE(moved->failed());
}

}  // namespace
