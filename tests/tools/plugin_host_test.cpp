#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "background_sender.h"
#include "child_process.h"
#include "ffmpeg_compat.h"
#include "multicast_sender.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "network_setup.h"
#include "process_state.h"
#include "sender_namespace.h"
#include "test_streams.h"
#include "transport_stream.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

constexpr char kPluginHost[] = PLUGIN_HOST_PROGRAM;
constexpr char kGroup[] = "239.255.0.1";
constexpr std::uint16_t kPort = 5000;
constexpr char kUrl[] = "udp://239.255.0.1:5000/camera";
constexpr int kGop = 25;
constexpr std::int64_t kFrameUs = 40000;
constexpr std::size_t kTsPacketBytes = 188;
// The documented exit codes, which scripts rely on.
constexpr int kExitRecordingFailed = 5;
constexpr int kExitNoHostCodec = 6;

// Four seconds of a camera: 25 frames/s with a key frame every second, stereo AAC.
std::string cameraFile() {
    return test_support::makeTestFile("host_camera_h264_aac.ts",
                                      {"-f",      "lavfi",
                                       "-i",      "testsrc2=size=320x240:rate=25",
                                       "-f",      "lavfi",
                                       "-i",      "sine=frequency=440:sample_rate=48000",
                                       "-t",      "4",
                                       "-ac",     "2",
                                       "-c:v",    "libx264",
                                       "-preset", "ultrafast",
                                       "-g",      std::to_string(kGop),
                                       "-c:a",    "aac",
                                       "-f",      "mpegts"});
}

// Packets per stream type in a file, as libavformat counts them.
std::map<std::string, long long> countPackets(const std::string& path, bool decodeFrames) {
    std::string output;
    test_support::runCommand(
        {"ffprobe", "-v", "error", decodeFrames ? "-count_frames" : "-count_packets",
         "-show_entries",
         decodeFrames ? "stream=codec_name,nb_read_frames" : "stream=codec_name,nb_read_packets",
         "-of", "csv=p=0", path},
        &output);
    std::map<std::string, long long> counts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos) {
            counts[line.substr(0, comma)] = std::atoll(line.c_str() + comma + 1);
        }
    }
    return counts;
}

// The start of a file as ffprobe gives it, in seconds; -1 when it cannot tell.
double startTimeSeconds(const std::string& path) {
    std::string output;
    if (test_support::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=start_time",
                                  "-of", "csv=p=0", path},
                                 &output) != 0) {
        return -1;
    }
    return std::atof(output.c_str());
}

QJsonObject parseJson(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << "not one JSON object: " << text;
    return document.object();
}

QJsonObject channelOfType(const QJsonObject& report, const QString& type) {
    for (const QJsonValue& channel : report["channels"].toArray()) {
        if (channel.toObject()["type"].toString() == type) {
            return channel.toObject();
        }
    }
    return {};
}

long long totalPackets(const QJsonObject& report) {
    long long total = 0;
    for (const QJsonValue& channel : report["channels"].toArray()) {
        total += channel.toObject()["packets"].toVariant().toLongLong();
    }
    return total;
}

long long linesWith(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    long long count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(part) != std::string::npos;
    }
    return count;
}

// What FFmpeg's own log lines look like: "[h264 @ 0x55d0c8a0] no frame!".
constexpr char kFfmpegLinePart[] = " @ 0x";

// The camera's stream from the middle of a picture group, as a receiver that joins late
// gets it: the decoders that probe it complain until the next key frame.
std::vector<std::uint8_t> joinedMidStream(const std::string& file) {
    std::vector<std::uint8_t> bytes = test_support::readFile(file);
    const std::size_t cut = bytes.size() * 2 / 5 / kTsPacketBytes * kTsPacketBytes;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    return bytes;
}

long long integer(const QJsonObject& object, const char* key) {
    return object[key].toVariant().toLongLong();
}

// While the plug-in opens the stream, plugin-host's own socket on the group counts what
// arrives beside the plug-in's, each with one membership on loopback alone. The socket that
// compares the group's interfaces joins only once a second one could bring the group.
constexpr int kMembershipsWhileOpening = 2;

bool waitForGroupMembership(const std::string& group, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (test_support::membershipCount(group) < kMembershipsWhileOpening) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class PluginHostStream : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        m_file = cameraFile();
        ASSERT_FALSE(m_file.empty()) << "ffmpeg could not make the camera's stream";
        m_sent = countPackets(m_file, false);
        ASSERT_GT(m_sent["h264"], 0);
        ASSERT_GT(m_sent["aac"], 0);
    }

    // Starts plugin-host and waits until it has joined the group, so that the camera
    // started next is received from its first datagram.
    std::unique_ptr<ChildProcess> startHost(std::vector<std::string> arguments,
                                            bool stderrOnTerminal = false) {
        arguments.insert(arguments.begin(), {kPluginHost, "probe"});
        arguments.push_back(kUrl);
        auto host = std::make_unique<ChildProcess>(arguments, stderrOnTerminal);
        EXPECT_TRUE(host->started());
        EXPECT_TRUE(waitForGroupMembership(kGroup, 5s)) << "plug-in host never joined the group";
        return host;
    }

    // Sends the file once, in real time, out of the loopback interface.
    std::unique_ptr<ChildProcess> startCamera(const std::string& file = {}) {
        return startSender(file.empty() ? m_file : file, "mpegts",
                           std::string("udp://") + kGroup + ":5000?pkt_size=1316");
    }

    // The same, each datagram behind an RTP header.
    std::unique_ptr<ChildProcess> startRtpCamera() {
        return startSender(m_file, "rtp_mpegts", std::string("rtp://") + kGroup + ":5000");
    }

    std::unique_ptr<ChildProcess> startSender(const std::string& file, const char* format,
                                              const std::string& address) {
        auto camera = std::make_unique<ChildProcess>(std::vector<std::string>{
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-i", file, "-c",
            "copy", "-f", format,
            address + (address.find('?') == std::string::npos ? "?" : "&") +
                "localaddr=127.0.0.1&ttl=1"});
        EXPECT_TRUE(camera->started());
        return camera;
    }

    std::string m_file;
    std::map<std::string, long long> m_sent;
};

class PluginHostRecording : public PluginHostStream,
                            public testing::WithParamInterface<const char*> {};

TEST_P(PluginHostRecording, ReportsAndRecordsWhatTheCameraSent) {
    const std::string recording =
        std::string(TEST_OUTPUT_DIR) + "/plugin-host-recording." + GetParam();
    std::remove(recording.c_str());
    auto host = startHost({"--audio", "--json", "--record", recording});
    auto camera = startCamera();
    ASSERT_EQ(host->wait(30s), 0) << host->err();
    EXPECT_EQ(host->err().find('\r'), std::string::npos) << "status line without a terminal";

    const QJsonObject report = parseJson(host->out());
    EXPECT_EQ(report["end"].toString(), "stream_ended");
    EXPECT_EQ(report["end_reason"].toString(), "stream_ended");
    EXPECT_EQ(report["exit_reason"].toString(), "ok");
    EXPECT_TRUE(report["message"].isNull());
    // The first packet may come before the first key frame, never after it.
    const double firstPacketS = report["first_packet_s"].toDouble();
    EXPECT_GT(firstPacketS, 0.0);
    EXPECT_GE(report["first_key_frame_s"].toDouble(), firstPacketS);
    EXPECT_LE(report["first_key_frame_s"].toDouble(), report["elapsed_s"].toDouble());
    EXPECT_EQ(integer(report, "reads_failed"), 1);
    EXPECT_FALSE(report["interrupted"].toBool());
    const QJsonArray channels = report["channels"].toArray();
    ASSERT_EQ(channels.size(), 2);
    const QJsonObject video = channels[0].toObject();
    const QJsonObject audio = channels[1].toObject();
    EXPECT_EQ(integer(video, "channel"), 0);
    EXPECT_EQ(video["type"].toString(), "video");
    EXPECT_EQ(video["codec"].toString(), "CODEC_H264");
    EXPECT_TRUE(video["codec_mapped"].toBool());
    EXPECT_EQ(integer(audio, "channel"), 1);
    EXPECT_EQ(audio["type"].toString(), "audio");
    EXPECT_EQ(audio["codec"].toString(), "CODEC_AAC");

    // Loopback loses nothing, and the end of the stream must not cost its last frames.
    const long long videoPackets = integer(video, "packets");
    EXPECT_EQ(videoPackets, m_sent["h264"]);
    EXPECT_EQ(integer(audio, "packets"), m_sent["aac"]);
    EXPECT_EQ(integer(video, "key_packets"), (videoPackets + kGop - 1) / kGop);
    EXPECT_EQ(integer(video, "key_interval_packets"), kGop);
    EXPECT_EQ(integer(video, "last_ts_us") - integer(video, "first_ts_us"),
              (videoPackets - 1) * kFrameUs);

    const QJsonObject format = report["audio_format"].toObject();
    EXPECT_EQ(format["codec"].toString(), "CODEC_AAC");
    EXPECT_EQ(format["sample_rate"].toInt(), 48000);
    EXPECT_EQ(format["channels"].toInt(), 2);

    const QJsonObject file = report["recording"].toObject();
    EXPECT_TRUE(file["error"].isNull()) << file["error"].toString().toStdString();
    EXPECT_EQ(integer(video, "recorded_packets"), videoPackets);
    EXPECT_EQ(integer(audio, "recorded_packets"), integer(audio, "packets"));
    const std::map<std::string, long long> decoded = countPackets(recording, true);
    EXPECT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded.count("h264") ? decoded.at("h264") : 0, videoPackets);
    EXPECT_EQ(decoded.count("aac") ? decoded.at("aac") : 0, integer(audio, "packets"));
    std::string errors;
    EXPECT_EQ(
        test_support::runCommand(
            {"ffmpeg", "-v", "error", "-nostdin", "-i", recording, "-f", "null", "-"}, &errors),
        0);
    EXPECT_EQ(errors, "") << "the recording does not decode cleanly";

    // A transport stream keeps the camera's clock; a file of its own starts at 0.
    const double cameraStartS = static_cast<double>(integer(video, "first_ts_us")) / 1e6;
    ASSERT_GT(cameraStartS, 1.0) << "the camera's clock must not start near 0 for this check";
    const double startS = startTimeSeconds(recording);
    if (std::string(GetParam()) == "ts") {
        EXPECT_NEAR(startS, cameraStartS, 0.5);
    } else {
        EXPECT_NEAR(startS, 0.0, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, PluginHostRecording, testing::Values("ts", "mkv"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

class PluginHostStop : public PluginHostStream, public testing::WithParamInterface<int> {};

TEST_P(PluginHostStop, SignalMidStreamStillGivesTheSummary) {
    auto host = startHost({"--json"});
    auto camera = startCamera();
    std::this_thread::sleep_for(2500ms);
    host->signal(GetParam());
    // The stream still flows, so the running read returns with the next packet.
    ASSERT_EQ(host->wait(3s), 0) << host->err();
    const QJsonObject report = parseJson(host->out());
    EXPECT_TRUE(report["interrupted"].toBool());
    EXPECT_EQ(report["end"].toString(), "signal");
    const long long videoPackets = integer(channelOfType(report, "video"), "packets");
    EXPECT_GT(videoPackets, 0);
    EXPECT_LT(videoPackets, m_sent["h264"] - kGop) << "stopped only at the end of the stream";
    EXPECT_NE(host->err().find("stopping"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, PluginHostStop, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(PluginHostStream, StopsAfterThePacketLimitAndShowsEachPacket) {
    auto host = startHost({"--audio", "--json", "--packets", "30", "--show-packets"});
    auto camera = startCamera();
    ASSERT_EQ(host->wait(10s), 0) << host->err();
    const QJsonObject report = parseJson(host->out());
    EXPECT_EQ(report["end"].toString(), "packets");
    EXPECT_EQ(totalPackets(report), 30);
    std::istringstream lines(host->err());
    std::string line;
    int packetLines = 0;
    int keyLines = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("packet ch=", 0) == 0) {
            ++packetLines;
            keyLines += line.find("(key)") != std::string::npos;
        }
    }
    EXPECT_EQ(packetLines, 30);
    EXPECT_EQ(keyLines, integer(channelOfType(report, "video"), "key_packets"));
}

// A camera that wraps its transport stream in RTP needs no rtp:// address: the demuxer
// finds the transport stream's packets behind each RTP header.
TEST_F(PluginHostStream, ReceivesATransportStreamInRtpFromAPlainAddress) {
    auto host = startHost({"--json"});
    auto camera = startRtpCamera();
    ASSERT_EQ(host->wait(30s), 0) << host->err();
    const long long received = integer(channelOfType(parseJson(host->out()), "video"), "packets");
    if (!ffmpeg_compat::kTransportStreamOpenKeepsWhatItReadsTwice) {
        // The 8 KiB that the demuxer reads twice hold three frames of this camera.
        constexpr long long kFramesInTheRereadStart = 3;
        EXPECT_EQ(received, m_sent["h264"] - kFramesInTheRereadStart);
        return;
    }
    EXPECT_EQ(received, m_sent["h264"]);
}

TEST_F(PluginHostStream, KeepsFfmpegsLogQuietAndCountsIt) {
    auto host = startHost({"--packets", "20"});
    test_support::BackgroundSender camera(kGroup, kPort, joinedMidStream(m_file));
    ASSERT_EQ(host->wait(20s), 0) << host->err();
    EXPECT_EQ(linesWith(host->err(), kFfmpegLinePart), 0) << host->err();
    EXPECT_EQ(linesWith(host->out(), "FFmpeg reported "), 1) << host->out();
}

TEST_F(PluginHostStream, ShowsFfmpegsLogFromTheLevelAsked) {
    auto host = startHost({"--json", "--packets", "20", "--ffmpeg-log", "warning"});
    test_support::BackgroundSender camera(kGroup, kPort, joinedMidStream(m_file));
    ASSERT_EQ(host->wait(20s), 0) << host->err();
    const QJsonObject counts = parseJson(host->out())["ffmpeg_log"].toObject();
    const long long reported = integer(counts, "errors") + integer(counts, "warnings");
    const long long shown = linesWith(host->err(), kFfmpegLinePart);
    EXPECT_GT(shown, 0) << host->err();
    // A line may be made of several messages, never the other way round.
    EXPECT_LE(shown, reported);
}

// The packets still count, but the file asked for is not there: a failure of its own.
TEST_F(PluginHostStream, ARecordingThatCannotBeWrittenFailsTheRun) {
    const std::string recording = std::string(TEST_OUTPUT_DIR) + "/plugin-host-full-disk.ts";
    std::remove(recording.c_str());
    ASSERT_EQ(::symlink("/dev/full", recording.c_str()), 0);
    auto host = startHost({"--json", "--packets", "100", "--record", recording});
    auto camera = startCamera();
    EXPECT_EQ(host->wait(30s), kExitRecordingFailed) << host->err();
    std::remove(recording.c_str());
    const QJsonObject report = parseJson(host->out());
    EXPECT_EQ(totalPackets(report), 100);
    EXPECT_NE(report["recording"].toObject()["error"].toString(), "");
    EXPECT_NE(host->err().find("failed"), std::string::npos) << host->err();
}

// Several cameras at once, a thread each: one that sends and one that stays silent. Each
// has its own report and exit in the one document, and the run exits with the worse.
TEST_F(PluginHostStream, ReadsSeveralCamerasAtOnceAndExitsWithTheWorst) {
    const std::string silent = "udp://239.255.0.9:5000/silent";
    ChildProcess host({kPluginHost, "probe", "--json", kUrl, silent});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(waitForGroupMembership(kGroup, 5s)) << "plug-in host never joined the group";
    auto camera = startCamera();
    ASSERT_EQ(host.wait(30s), 3) << host.err();
    const QJsonObject run = parseJson(host.out());
    EXPECT_EQ(run["exit_reason"].toString(), "no_stream");
    const QJsonArray cameras = run["cameras"].toArray();
    ASSERT_EQ(cameras.size(), 2);
    const QJsonObject sending = cameras[0].toObject();
    EXPECT_EQ(sending["url"].toString(), kUrl);
    EXPECT_EQ(sending["exit_code"].toInt(), 0);
    EXPECT_EQ(integer(channelOfType(sending, "video"), "packets"), m_sent["h264"]);
    EXPECT_GT(sending["first_key_frame_s"].toDouble(), 0.0);
    const QJsonObject quiet = cameras[1].toObject();
    EXPECT_EQ(quiet["url"].toString().toStdString(), silent);
    EXPECT_EQ(quiet["exit_code"].toInt(), 3);
    EXPECT_EQ(integer(quiet, "opens"), 0);
    EXPECT_TRUE(quiet["first_packet_s"].isNull());
    EXPECT_NE(host.err().find(silent + ": no stream could be opened"), std::string::npos)
        << host.err();
}

// Without --audio the plug-in hands out no audio: an audio-only camera then delivers
// nothing, and the message says what would.
TEST_F(PluginHostStream, SuggestsAudioForAnAudioOnlyCamera) {
    const std::string audioFile = test_support::makeTestFile(
        "host_camera_aac.ts", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                               "2", "-c:a", "aac", "-f", "mpegts"});
    ASSERT_FALSE(audioFile.empty());
    auto host = startHost({});
    auto camera = startCamera(audioFile);
    ASSERT_EQ(host->wait(30s), 3) << host->err();
    EXPECT_NE(host->err().find("delivered no video or audio packet; it carries audio, which only "
                               "--audio receives"),
              std::string::npos)
        << host->err();
}

TEST_F(PluginHostStream, SaysWhenAChannelsCodecHasNoHostValue) {
    const std::string hevcFile = test_support::makeTestFile(
        "host_camera_hevc.ts", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2",
                                "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                "log-level=error", "-g", std::to_string(kGop), "-f", "mpegts"});
    ASSERT_FALSE(hevcFile.empty());
    auto host = startHost({"--packets", "10"});
    auto camera = startCamera(hevcFile);
    // Packets came, but a server cannot show the camera: that is no success.
    ASSERT_EQ(host->wait(20s), kExitNoHostCodec) << host->err();
    EXPECT_NE(host->out().find("Channel 0 (video): its codec has no host value (CODEC_NONE)"),
              std::string::npos)
        << host->out();
    EXPECT_NE(host->out().find("No video channel has a host codec"), std::string::npos)
        << host->out();
    EXPECT_NE(host->err().find("video is in no codec the host knows"), std::string::npos)
        << host->err();
}

// plugin-host's stderr is a pipe that nobody reads for a while, so its reading thread
// stalls on the packet lines while the camera sends on: the plug-in's socket overflows.
// The rounds send many times the socket's buffer, so that it overflows however much the
// thread read before it stalled.
TEST_F(PluginHostStream, ReportsTheDatagramsTheKernelDropped) {
    constexpr int kRounds = 120;
    test_support::BackgroundSender::Options options;
    options.pauseMicroseconds = 0;
    options.repetitions = kRounds;
    options.endWithEmptyDatagram = false;
    auto host = startHost({"--json", "--show-packets", "--seconds", "1"});
    {
        test_support::BackgroundSender camera(kGroup, kPort, test_support::readFile(m_file),
                                              options);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!camera.sentAll() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(camera.sentAll());
    }
    ASSERT_EQ(host->wait(30s), 0) << host->err().substr(0, 2000);
    const QJsonObject report = parseJson(host->out());
    EXPECT_GT(integer(report, "kernel_drops"), 0);
    EXPECT_GT(integer(report, "receive_buffer_bytes"), 0);
}

// Small datagrams that flow but make no stream: FFmpeg's probing alone would take minutes
// to give up on them, so an open lasts until the plug-in's deadline unless interrupted.
std::unique_ptr<test_support::BackgroundSender> startNoise() {
    constexpr std::size_t kNoiseDatagramBytes = 188;
    std::mt19937 generator(9);
    test_support::BackgroundSender::Options options =
        test_support::BackgroundSender::untilStopped();
    options.datagramSize = kNoiseDatagramBytes;
    options.pauseMicroseconds = 10000;
    return std::make_unique<test_support::BackgroundSender>(
        kGroup, kPort, test_support::randomBytes(generator, 100 * kNoiseDatagramBytes), options);
}

// The sender's side of two networks: a namespace behind two veth pairs, a0 and b0 here.
// Apart, each network has a camera of its own (10.81.0.5 and 10.82.0.5), as at sites that
// reuse one group plan on several VLANs. Bridged, one camera (10.80.0.5) reaches both, as
// two network cards of a server on one segment get each datagram twice.
class TwoNetworks {
public:
    explicit TwoNetworks(bool bridged) : m_sender(bridged ? "10.80.0.5/24" : "") {
        m_made = m_sender.made() &&
                 (bridged ? m_sender.addPath("a", "10.80.0.1/24") &&
                                m_sender.addPath("b", "10.80.0.2/24")
                          : m_sender.addPath("a", "10.81.0.1/24", "10.81.0.5/24") &&
                                m_sender.addPath("b", "10.82.0.1/24", "10.82.0.5/24")) &&
                 test_support::waitForListedInterfaces(3);
    }

    bool made() const { return m_made; }

    // Sends the file in real time, twice over, from the sender namespace's address given:
    // made on that namespace's thread, the sender lives there, and bound to the address, it
    // sends out of the interface that holds it.
    std::unique_ptr<ChildProcess> startCamera(const std::string& file, const std::string& from) {
        std::unique_ptr<ChildProcess> camera;
        m_sender.peer().call([&] {
            camera = std::make_unique<ChildProcess>(std::vector<std::string>{
                "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop",
                "1", "-i", file, "-c", "copy", "-f", "mpegts",
                std::string("udp://") + kGroup + ":5000?pkt_size=1316&ttl=1&localaddr=" + from});
        });
        return camera;
    }

private:
    test_support::SenderNamespace m_sender;
    bool m_made = false;
};

// Another camera: another picture size, so that no datagram is a copy of the first's.
std::string otherCameraFile() {
    return test_support::makeTestFile(
        "host_other_camera_h264_aac.ts",
        {"-f",      "lavfi",     "-i",   "testsrc=size=640x360:rate=25",
         "-f",      "lavfi",     "-i",   "sine=frequency=880:sample_rate=48000",
         "-t",      "4",         "-c:v", "libx264",
         "-preset", "ultrafast", "-g",   std::to_string(kGop),
         "-c:a",    "aac",       "-f",   "mpegts"});
}

// The packets that an interface of this namespace received so far.
long long receivedPackets(const std::string& interface) {
    std::ifstream devices("/proc/self/net/dev");
    std::string line;
    while (std::getline(devices, line)) {
        std::istringstream fields(line);
        std::string name;
        long long bytes = 0;
        long long packets = 0;
        if (fields >> name >> bytes >> packets && name == interface + ":") {
            return packets;
        }
    }
    return 0;
}

// Until each interface has received a few of the cameras' packets, so that the probe joins
// mid-stream, as a person who checks a running camera does.
bool waitForPacketsOn(const std::vector<std::string>& interfaces) {
    constexpr long long kPacketsBeforeTheProbe = 20;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (const std::string& interface : interfaces) {
        while (receivedPackets(interface) < kPacketsBeforeTheProbe) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    return true;
}

enum class SecondPath { AnotherCamera, Bridged, SameCameraBehind };

struct PathsCase {
    const char* name;
    SecondPath second;
    std::vector<std::string> otherContent;
};

void PrintTo(const PathsCase& paths, std::ostream* stream) {
    *stream << paths.name;
}

class PluginHostPaths : public PluginHostStream, public testing::WithParamInterface<PathsCase> {};

// The plug-in merges no paths that carry different cameras, and the report names them;
// paths that carry copies of one camera, in step or half a second behind, it does not name.
// The probe joins mid-stream, and its first open is over long before two seconds have passed.
// A copy counts as one within two seconds of the first: half a second, and the time the
// second sender takes to start on a busy machine, stay well within them.
TEST_P(PluginHostPaths, NamesTheInterfacesThatCarryAnotherCamera) {
    const SecondPath second = GetParam().second;
    TwoNetworks networks(second == SecondPath::Bridged);
    ASSERT_TRUE(networks.made());
    std::vector<std::unique_ptr<ChildProcess>> cameras;
    if (second == SecondPath::Bridged) {
        cameras.push_back(networks.startCamera(m_file, "10.80.0.5"));
    } else {
        cameras.push_back(networks.startCamera(m_file, "10.81.0.5"));
        const std::string other = second == SecondPath::AnotherCamera ? otherCameraFile() : m_file;
        ASSERT_FALSE(other.empty());
        if (second == SecondPath::SameCameraBehind) {
            ASSERT_TRUE(waitForPacketsOn({"a0"}));
            std::this_thread::sleep_for(500ms);
        }
        cameras.push_back(networks.startCamera(other, "10.82.0.5"));
    }
    for (const auto& camera : cameras) {
        ASSERT_TRUE(camera->started());
    }
    ASSERT_TRUE(waitForPacketsOn({"a0", "b0"}));
    // The cameras send for eight seconds: the comparison has a few to spare, however late
    // the probe starts on a busy machine.
    auto host = startHost({"--json", "--seconds", "5"});
    ASSERT_EQ(host->wait(20s), 0) << host->err();
    const QJsonObject report = parseJson(host->out());
    EXPECT_EQ(integer(report, "opens"), 1);
    EXPECT_GT(integer(channelOfType(report, "video"), "packets"), 0);
    std::vector<std::string> otherContent;
    for (const QJsonValue& name : report["interfaces_with_other_content"].toArray()) {
        otherContent.push_back(name.toString().toStdString());
    }
    EXPECT_EQ(otherContent, GetParam().otherContent) << host->out();
}

INSTANTIATE_TEST_SUITE_P(
    Networks, PluginHostPaths,
    testing::Values(
        PathsCase{"AnotherCameraOnEachNetwork", SecondPath::AnotherCamera, {"a0", "b0"}},
        PathsCase{"OneCameraOverTwoPaths", SecondPath::Bridged, {}},
        PathsCase{"OneCameraHalfASecondBehindOnTheOther", SecondPath::SameCameraBehind, {}}),
    [](const testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.name); });

// plugin-host's counting socket is on the group only while an open runs.
bool waitForOpenToStart(int opens, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool opening = false;
    int started = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool nowOpening = test_support::membershipCount(kGroup) >= kMembershipsWhileOpening;
        started += nowOpening && !opening;
        opening = nowOpening;
        if (started >= opens) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A reopen, on the reader plugin-host holds from the first open, ends at the stop: the
// camera's stream turns into noise, the read fails, and the stop comes during the reopen.
TEST_F(PluginHostStream, FirstSignalDuringAReopenStopsIt) {
    auto host = startHost({"--json", "--reconnect", "5"});
    ASSERT_EQ(startCamera()->wait(20s), 0);
    auto noise = startNoise();
    ASSERT_TRUE(waitForOpenToStart(1, 20s)) << "no reopen";
    host->signal(SIGINT);
    // Well inside the plug-in's 5 s open deadline, which alone would end the open otherwise.
    ASSERT_EQ(host->wait(3500ms), 0) << host->err();
    const QJsonObject report = parseJson(host->out());
    EXPECT_EQ(report["end"].toString(), "signal");
    EXPECT_EQ(integer(report, "opens"), 1);
    EXPECT_EQ(integer(report, "failed_opens"), 1);
    EXPECT_EQ(integer(channelOfType(report, "video"), "packets"), m_sent["h264"]);
}

struct FirstOpenStop {
    const char* name;
    std::vector<std::string> arguments;
    int signal;  // 0: none
    const char* end;
};

void PrintTo(const FirstOpenStop& stop, std::ostream* stream) {
    *stream << stop.name;
}

class PluginHostFirstOpen : public testing::TestWithParam<FirstOpenStop> {};

// A first open has no reader to interrupt: it ends by the plug-in's deadline, and the stop
// lets no further open start, for all the reconnects asked for.
TEST_P(PluginHostFirstOpen, StopEndsTheRunAtTheOpensDeadline) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    std::vector<std::string> arguments = {kPluginHost, "probe", "--json", "--reconnect", "100"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    arguments.push_back(kUrl);
    ChildProcess host(arguments);
    ASSERT_TRUE(waitForGroupMembership(kGroup, 5s));
    auto noise = startNoise();
    if (GetParam().signal) {
        std::this_thread::sleep_for(1s);
        host.signal(GetParam().signal);
    }
    // The 5 s deadline, with room for a slow machine.
    ASSERT_EQ(host.wait(15s), 3) << host.err();
    const QJsonObject report = parseJson(host.out());
    EXPECT_EQ(report["end"].toString(), GetParam().end);
    EXPECT_EQ(integer(report, "failed_opens"), 1);
    EXPECT_GT(integer(report, "failed_open_datagrams"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, PluginHostFirstOpen,
    testing::Values(FirstOpenStop{"Signal", {}, SIGINT, "signal"},
                    FirstOpenStop{"Seconds", {"--seconds", "1"}, 0, "seconds"}),
    [](const testing::TestParamInfo<FirstOpenStop>& info) { return std::string(info.param.name); });

// On a terminal, the status line of a slow open says so, with what arrived meanwhile.
TEST(PluginHostOpening, StatusLineShowsTheOpenAndTheDatagramsSoFar) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    ChildProcess host({kPluginHost, "probe", "--seconds", "1", kUrl}, true);
    ASSERT_TRUE(waitForGroupMembership(kGroup, 5s));
    auto noise = startNoise();
    ASSERT_EQ(host.wait(15s), 3) << host.err();
    EXPECT_TRUE(std::regex_search(host.err(), std::regex("opening, [1-9][0-9]* datagram")))
        << host.err();
}

struct CameraRestart {
    const char* name;
    std::chrono::milliseconds pause;
    int reconnects;
};

void PrintTo(const CameraRestart& restart, std::ostream* stream) {
    *stream << restart.name;
}

class PluginHostRestart : public PluginHostStream,
                          public testing::WithParamInterface<CameraRestart> {};

// The camera sends its file again, so the timestamps start afresh: after a reconnect, or
// within the open stream when the pause is shorter than the receive timeout.
TEST_P(PluginHostRestart, RecordsBothRunsOfTheCamera) {
    const CameraRestart& restart = GetParam();
    const std::string recording =
        std::string(TEST_OUTPUT_DIR) + "/plugin-host-restart-" + restart.name + ".mkv";
    std::remove(recording.c_str());
    auto host = startHost(
        {"--json", "--reconnect", std::to_string(restart.reconnects), "--record", recording});
    ASSERT_EQ(startCamera()->wait(10s), 0);
    std::this_thread::sleep_for(restart.pause);
    auto camera = startCamera();
    ASSERT_EQ(host->wait(30s), 0) << host->err();
    const QJsonObject report = parseJson(host->out());
    EXPECT_EQ(integer(report, "reconnects"), restart.reconnects);
    EXPECT_EQ(integer(report, "reads_failed"), restart.reconnects + 1);
    EXPECT_EQ(integer(report, "opens"), restart.reconnects + 1);
    const QJsonObject video = channelOfType(report, "video");
    const long long videoPackets = integer(video, "packets");
    EXPECT_EQ(videoPackets, 2 * m_sent["h264"]);
    EXPECT_EQ(integer(video, "timestamp_backwards"), 1);
    EXPECT_EQ(integer(video, "recorded_packets"), videoPackets);
    const std::map<std::string, long long> decoded = countPackets(recording, true);
    EXPECT_EQ(decoded.count("h264") ? decoded.at("h264") : 0, videoPackets);
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, PluginHostRestart,
    testing::Values(
        // Longer than the 5 s receive timeout: the stream ends and the host asks again.
        CameraRestart{"AfterTheReceiveTimeout", 6500ms, 1},
        CameraRestart{"WithinTheReceiveTimeout", 1000ms, 0}),
    [](const testing::TestParamInfo<CameraRestart>& info) { return std::string(info.param.name); });

// Pictures are sent in another order than they are shown; the file must show them in
// their own order, one frame interval apart.
TEST_F(PluginHostStream, RecordingOfBFramesShowsThePicturesInStep) {
    const std::string bFrameFile = test_support::makeTestFile(
        "host_camera_bframes.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "3", "-c:v", "libx264",
         "-preset", "veryfast", "-bf", "3", "-g", std::to_string(kGop), "-f", "mpegts"});
    ASSERT_FALSE(bFrameFile.empty());
    const std::string recording = std::string(TEST_OUTPUT_DIR) + "/plugin-host-bframes.mkv";
    std::remove(recording.c_str());
    auto host = startHost({"--json", "--record", recording});
    auto camera = startCamera(bFrameFile);
    ASSERT_EQ(host->wait(30s), 0) << host->err();
    std::string times;
    ASSERT_EQ(test_support::runCommand({"ffprobe", "-v", "error", "-show_entries", "frame=pts_time",
                                        "-of", "csv=p=0", recording},
                                       &times),
              0);
    std::istringstream lines(times);
    std::vector<double> shown;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            shown.push_back(std::atof(line.c_str()));
        }
    }
    EXPECT_EQ(static_cast<long long>(shown.size()), countPackets(bFrameFile, false)["h264"]);
    for (std::size_t index = 1; index < shown.size(); ++index) {
        EXPECT_NEAR(shown[index] - shown[index - 1], kFrameUs / 1e6, 0.0015) << "frame " << index;
    }
}

TEST_F(PluginHostStream, DrawsTheStatusLineOnATerminalOnly) {
    auto host = startHost({"--seconds", "3"}, true);
    auto camera = startCamera();
    ASSERT_EQ(host->wait(10s), 0) << host->err();
    EXPECT_NE(host->err().find('\r'), std::string::npos);
    EXPECT_NE(host->err().find("ch0 H264"), std::string::npos) << host->err();
    EXPECT_NE(host->out().find("Channels"), std::string::npos);
    EXPECT_NE(host->out().find("end: time limit reached"), std::string::npos) << host->out();
    EXPECT_EQ(host->out().find('\r'), std::string::npos);
}

struct Failure {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* messagePart;
};

void PrintTo(const Failure& failure, std::ostream* stream) {
    *stream << failure.name;
}

class PluginHostFailure : public testing::TestWithParam<Failure> {};

TEST_P(PluginHostFailure, ExitsWithItsCodeAndNamesTheCause) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.begin(), kPluginHost);
    ChildProcess host(arguments);
    ASSERT_EQ(host.wait(15s), GetParam().exitCode) << host.err();
    EXPECT_NE(host.err().find(GetParam().messagePart), std::string::npos) << host.err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginHostFailure,
    testing::Values(
        Failure{
            "UnicastHost", {"probe", "udp://192.168.1.10:5000/a"}, 2, "is not a multicast group"},
        Failure{"OtherScheme", {"check", "rtsp://239.1.1.1:554/a"}, 2, "not a udp:// address"},
        Failure{"HostName", {"probe", "udp://cameras.example:5000/a"}, 2, "is not an IP address"},
        Failure{"SourceIsAName",
                {"check", "udp://232.1.1.1:5000/a?sources=cam.example"},
                2,
                "\"cam.example\" is not one"},
        Failure{"SourcesAndBlock",
                {"probe", "udp://232.1.1.1:5000/a?block=10.0.0.6&sources=10.0.0.5"},
                2,
                "exclude each other"},
        Failure{"BadOption", {"probe", "--seconds", "soon", kUrl}, 2, "--seconds"},
        Failure{"UnknownContainer",
                {"probe", "--record", "out.unknown-container", kUrl},
                2,
                "--record"},
        Failure{"MissingPlugin",
                {"probe", "--plugin", "/nonexistent/plugin.so", kUrl},
                4,
                "cannot load the plug-in"},
        Failure{"LibraryWithoutEntry",
                {"probe", "--plugin", HOST_UTILITY_LIBRARY, kUrl},
                4,
                "has no createULOPluginInstance"},
        Failure{"SilentGroup",
                {"probe", "udp://239.255.0.9:5000/silent"},
                3,
                "no datagram arrived on the group's port"}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// A script that asks for JSON gets one object on stdout on every exit, failures included,
// with the code and the reason the message on stderr gives.
TEST_P(PluginHostFailure, PrintsTheExitAsOneJsonObject) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.begin() + 1, "--json");
    arguments.insert(arguments.begin(), kPluginHost);
    ChildProcess host(arguments);
    ASSERT_EQ(host.wait(15s), GetParam().exitCode) << host.err();
    EXPECT_EQ(std::count(host.out().begin(), host.out().end(), '\n'), 1) << host.out();
    const QJsonObject exit = parseJson(host.out());
    EXPECT_EQ(exit["exit_code"].toInt(), GetParam().exitCode);
    EXPECT_FALSE(exit["exit_reason"].toString().isEmpty());
    EXPECT_NE(exit["message"].toString().toStdString().find(GetParam().messagePart),
              std::string::npos)
        << host.out();
}

// A socket of another program holds the port without sharing it: every open fails at
// once at the bind, and plugin-host's own socket cannot bind either. Each failure waits a
// second before the next open, and the time limit ends the run.
TEST(PluginHostReconnect, PausesAfterAnOpenThatFailsAtOnce) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const int holder = test_support::boundUdpSocket("0.0.0.0", 5000);
    ASSERT_GE(holder, 0);
    ChildProcess host({kPluginHost, "probe", "--json", "--reconnect", "200", "--seconds", "2.5",
                       "udp://239.255.0.9:5000/camera"});
    const int exitCode = host.wait(15s);
    ::close(holder);
    ASSERT_EQ(exitCode, 3) << host.err();
    const QJsonObject report = parseJson(host.out());
    EXPECT_EQ(report["end"].toString(), "seconds");
    EXPECT_EQ(integer(report, "opens"), 0);
    // Opens near 0, 1 and 2 s; one either way for a slow machine.
    const long long failedOpens = integer(report, "failed_opens");
    EXPECT_GE(failedOpens, 2);
    EXPECT_LE(failedOpens, 4);
    EXPECT_EQ(integer(report, "reconnects"), failedOpens - 1);
    EXPECT_NE(host.err().find("the system refuses to receive the group"), std::string::npos)
        << host.err();
    EXPECT_EQ(host.err().find("receive timeout"), std::string::npos) << host.err();
}

TEST(PluginHostVersion, PrintsItsOwnAndTheOneBuiltIntoThePlugin) {
    ChildProcess host({kPluginHost, "--version"});
    ASSERT_EQ(host.wait(10s), 0) << host.err();
    EXPECT_EQ(host.out().rfind("plugin-host ", 0), 0u) << host.out();
    EXPECT_NE(host.out().find("libgeneric_multicast_plugin.so: version "), std::string::npos)
        << host.out();
    EXPECT_NE(host.out().find("(built with libavformat "), std::string::npos) << host.out();

    ChildProcess other({kPluginHost, "--version", "--plugin", HOST_UTILITY_LIBRARY});
    EXPECT_EQ(other.wait(10s), 4);
    EXPECT_NE(other.err().find("carries no version"), std::string::npos) << other.err();
}

// Datagrams that hold no container: the open fails once they stop, and the message says
// they came, unlike a silent group's.
TEST(PluginHostDiagnosis, CountsTheDatagramsThatMadeNoStream) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    constexpr std::size_t kNoiseDatagrams = 40;
    std::mt19937 generator(13);
    const std::vector<std::uint8_t> noise =
        test_support::randomBytes(generator, kNoiseDatagrams * test_support::kDatagramSize);
    test_support::BackgroundSender::Options burst;
    burst.endWithEmptyDatagram = false;
    ChildProcess host({kPluginHost, "probe", "--json", kUrl});
    ASSERT_TRUE(waitForGroupMembership(kGroup, 5s));
    test_support::BackgroundSender sender(kGroup, kPort, noise, burst);
    ASSERT_EQ(host.wait(30s), 3) << host.err();
    const QJsonObject report = parseJson(host.out());
    EXPECT_EQ(integer(report, "failed_open_datagrams"), static_cast<long long>(kNoiseDatagrams));
    EXPECT_EQ(integer(report, "failed_open_bytes"),
              static_cast<long long>(kNoiseDatagrams * test_support::kDatagramSize));
    EXPECT_TRUE(report["receive_error"].isNull());
    EXPECT_GT(integer(report, "receive_buffer_bytes"), 0);
    EXPECT_NE(host.err().find(std::to_string(kNoiseDatagrams) + " datagram(s) (" +
                              std::to_string(kNoiseDatagrams * test_support::kDatagramSize) +
                              " bytes) arrived but made no stream"),
              std::string::npos)
        << host.err();
}

// What the packets cannot say, plugin-host's own socket reads from the stream itself: the
// programs of a transport stream, and an audio stream that is listed but never sent.
struct StreamContent {
    const char* name;
    std::string (*make)();
    std::vector<long long> programs;
    bool audioWithoutData;
};

void PrintTo(const StreamContent& content, std::ostream* stream) {
    *stream << content.name;
}

class PluginHostContent : public testing::TestWithParam<StreamContent> {};

TEST_P(PluginHostContent, ReportsWhatThePacketsDoNotSay) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const std::string file = GetParam().make();
    ASSERT_FALSE(file.empty());
    ChildProcess host({kPluginHost, "probe", "--json", "--audio", kUrl});
    ASSERT_TRUE(waitForGroupMembership(kGroup, 5s));
    test_support::BackgroundSender sender(kGroup, kPort, test_support::readFile(file));
    ASSERT_EQ(host.wait(30s), 0) << host.err();
    const QJsonObject report = parseJson(host.out());
    EXPECT_TRUE(report["transport_stream"].toBool());
    std::vector<long long> programs;
    for (const QJsonValue program : report["programs"].toArray()) {
        programs.push_back(static_cast<long long>(program.toDouble()));
    }
    EXPECT_EQ(programs, GetParam().programs);
    EXPECT_EQ(report["audio_without_data"].toBool(), GetParam().audioWithoutData);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PluginHostContent,
    testing::Values(StreamContent{"TwoPrograms", test_support::twoProgramStream, {1, 2}, false},
                    StreamContent{
                        "AudioListedButNeverSent", test_support::unsentAudioStream, {1}, true}),
    [](const testing::TestParamInfo<StreamContent>& info) { return std::string(info.param.name); });

// A transport stream of null packets alone: the message says what the datagrams held.
TEST(PluginHostDiagnosis, NamesATransportStreamThatMadeNoStream) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    test_support::TransportStream stream;
    const test_support::Bytes stuffing(test_support::kTsPayloadSize, 0xFF);
    for (int i = 0; i < 7 * 40; ++i) {
        stream.packet(test_support::kNullPid, false, stuffing.data(), stuffing.size());
    }
    test_support::BackgroundSender::Options burst;
    burst.endWithEmptyDatagram = false;
    ChildProcess host({kPluginHost, "probe", kUrl});
    ASSERT_TRUE(waitForGroupMembership(kGroup, 5s));
    test_support::BackgroundSender sender(kGroup, kPort, stream.bytes(), burst);
    ASSERT_EQ(host.wait(30s), 3) << host.err();
    EXPECT_NE(host.err().find("they hold an MPEG transport stream without a program "
                              "association table"),
              std::string::npos)
        << host.err();
}

// A program that the stream does not carry: the message names the ones it does.
TEST(PluginHostDiagnosis, NamesTheProgramsWhenTheChosenOneIsMissing) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const std::string file = test_support::twoProgramStream();
    ASSERT_FALSE(file.empty());
    ChildProcess host({kPluginHost, "probe", std::string(kUrl) + "?program=3"});
    ASSERT_TRUE(waitForGroupMembership(kGroup, 5s));
    test_support::BackgroundSender sender(kGroup, kPort, test_support::readFile(file));
    ASSERT_EQ(host.wait(30s), 3) << host.err();
    EXPECT_NE(host.err().find("program(s) 1, 2, and the address chose program 3"),
              std::string::npos)
        << host.err();
}

// The address lets one sender in, who sends nothing: plugin-host's own socket keeps the
// other sender's datagrams out, as the plug-in does, and so does not count them.
TEST(PluginHostDiagnosis, CountsOnlyTheSendersTheAddressLetsIn) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    std::mt19937 generator(17);
    test_support::BackgroundSender::Options burst;
    burst.endWithEmptyDatagram = false;
    ChildProcess host({kPluginHost, "probe", "--json", std::string(kUrl) + "?sources=10.9.9.9"});
    ASSERT_TRUE(waitForGroupMembership(kGroup, 5s));
    test_support::BackgroundSender sender(
        kGroup, kPort, test_support::randomBytes(generator, 40 * test_support::kDatagramSize),
        burst);
    ASSERT_EQ(host.wait(30s), 3) << host.err();
    EXPECT_EQ(integer(parseJson(host.out()), "failed_open_datagrams"), 0);
    EXPECT_NE(host.err().find("no datagram arrived"), std::string::npos) << host.err();
}

// Another program holds the port without sharing it: the plug-in's open and plugin-host's
// own socket fail alike, and the message names the step and the system's reason.
TEST(PluginHostDiagnosis, NamesTheStepThatTheSystemRefused) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const int holder = test_support::boundUdpSocket(nullptr, kPort);
    ASSERT_GE(holder, 0);
    ChildProcess host({kPluginHost, "probe", "--json", kUrl});
    const int exitCode = host.wait(15s);
    ::close(holder);
    ASSERT_EQ(exitCode, 3) << host.err();
    const std::string refusal = "bind failed: " + std::string(std::strerror(EADDRINUSE));
    EXPECT_EQ(parseJson(host.out())["receive_error"].toString().toStdString(), refusal);
    EXPECT_NE(host.err().find("the system refuses to receive the group (" + refusal + ")"),
              std::string::npos)
        << host.err();
}

TEST(PluginHostCheck, RefusalIsOneLine) {
    ChildProcess host({kPluginHost, "check", "udp://10.0.0.1:5000/a"});
    ASSERT_EQ(host.wait(10s), 2);
    EXPECT_EQ(std::count(host.err().begin(), host.err().end(), '\n'), 1) << host.err();
    EXPECT_EQ(host.out(), "");
}

TEST(PluginHostCheck, PrintsTheRecordWithoutThePassword) {
    ::setenv("PLUGIN_HOST_PASSWORD", "hunter2", 1);
    ChildProcess host({kPluginHost, "check", "--json", "UDP://239.1.1.1:5000/cam"});
    ::unsetenv("PLUGIN_HOST_PASSWORD");
    ASSERT_EQ(host.wait(10s), 0) << host.err();
    EXPECT_EQ(host.out().find("hunter2"), std::string::npos);
    const QJsonObject camera = parseJson(host.out())["camera"].toObject();
    EXPECT_EQ(camera["url"].toString(), "UDP://239.1.1.1:5000/cam");
    EXPECT_EQ(camera["model_name"].toString(), "cam");
    EXPECT_TRUE(camera["password_set"].toBool());
}

// A shorthand group is taken, and received as the group it stands for: check says which.
TEST(PluginHostCheck, NamesTheGroupAndPortReceivedAndWarnsOfAShorthand) {
    const char address[] = "udp://239.1.1:5000/cam";
    ChildProcess text({kPluginHost, "check", address});
    ASSERT_EQ(text.wait(10s), 0) << text.err();
    EXPECT_NE(text.out().find("Receives\n  group 239.1.0.1, port 5000\n"), std::string::npos)
        << text.out();
    EXPECT_NE(text.err().find("note: group \"239.1.1\" is a shorthand for 239.1.0.1"),
              std::string::npos)
        << text.err();

    ChildProcess json({kPluginHost, "check", "--json", address});
    ASSERT_EQ(json.wait(10s), 0) << json.err();
    const QJsonObject result = parseJson(json.out());
    EXPECT_EQ(result["group"].toString(), "239.1.0.1");
    EXPECT_EQ(result["port"].toInt(), 5000);
    EXPECT_EQ(result["warnings"].toArray().size(), 1);
    EXPECT_EQ(result["exit_reason"].toString(), "ok");
}

TEST(PluginHostCheck, SaysWhichQueryKeysThePluginUses) {
    const char address[] = "udp://232.1.1.1:5000/cam?sources=10.0.0.5,10.0.0.6&ttl=4";
    ChildProcess text({kPluginHost, "check", address});
    ASSERT_EQ(text.wait(10s), 0) << text.err();
    EXPECT_NE(text.out().find("Address query\n"
                              "  sources=10.0.0.5,10.0.0.6  used: receive only from these senders\n"
                              "  ttl=4                      ignored by the plug-in\n"),
              std::string::npos)
        << text.out();

    ChildProcess json({kPluginHost, "check", "--json", address});
    ASSERT_EQ(json.wait(10s), 0) << json.err();
    const QJsonArray keys = parseJson(json.out())["query_keys"].toArray();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0].toObject()["key"].toString(), "sources");
    EXPECT_EQ(keys[0].toObject()["value"].toString(), "10.0.0.5,10.0.0.6");
    EXPECT_TRUE(keys[0].toObject()["used"].toBool());
    EXPECT_EQ(keys[1].toObject()["key"].toString(), "ttl");
    EXPECT_FALSE(keys[1].toObject()["used"].toBool());
}

}  // namespace
