#include "ingest_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <QtGlobal>

extern "C" {
#include <libavformat/avformat.h>
}

#include "generic_multicast_stream_reader.h"
#include "multicast_sender.h"
#include "test_streams.h"

namespace ingest_test {

namespace {

constexpr auto kMembershipWait = std::chrono::seconds(10);

const std::vector<std::string> kVideoSource = {"-f", "lavfi", "-i",
                                               "testsrc=size=320x240:rate=25:duration=3"};
const std::vector<std::string> kAudioSource = {"-f", "lavfi", "-i",
                                               "sine=frequency=440:sample_rate=48000:duration=3"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string subtitleFile() {
    const std::string directory = test_support::binaryDir() + "/test-streams";
    ::mkdir(directory.c_str(), 0755);
    const std::string path = directory + "/cues.srt";
    const std::string partial = path + "." + std::to_string(::getpid());
    std::ofstream(partial) << "1\n00:00:00,500 --> 00:00:01,500\nfirst\n\n"
                              "2\n00:00:01,600 --> 00:00:02,500\nsecond\n\n";
    std::rename(partial.c_str(), path.c_str());
    return path;
}

std::string groupAsProcHex(const std::string& group) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(group.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", d, c, b, a);
    return hex;
}

std::mutex g_logMutex;
QStringList g_logged;
QtMessageHandler g_previousHandler = nullptr;

void recordLogText(QtMsgType, const QMessageLogContext&, const QString& text) {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    g_logged.append(text);
}

std::vector<std::vector<std::uint8_t>> chunked(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kDatagramSize) {
        const std::size_t size = std::min(kDatagramSize, bytes.size() - offset);
        datagrams.emplace_back(bytes.begin() + offset, bytes.begin() + offset + size);
    }
    return datagrams;
}

}  // namespace

LoggedAssertions::LoggedAssertions() {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    g_logged.clear();
    g_previousHandler = qInstallMessageHandler(recordLogText);
}

LoggedAssertions::~LoggedAssertions() {
    qInstallMessageHandler(g_previousHandler);
}

QStringList LoggedAssertions::texts() const {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    return g_logged;
}

int LoggedAssertions::count(const QString& fragment) const {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    return static_cast<int>(g_logged.filter(fragment).size());
}

QUrl cameraUrl() {
    return QUrl(QString("udp://%1:%2/camera1").arg(kGroup).arg(kPort));
}

std::string h264AacStream() {
    return test_support::makeTestFile(
        "ingest-h264-aac.ts",
        joined({kVideoSource,
                kAudioSource,
                {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p",
                 "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"}}));
}

std::string mpeg2Mp2Stream() {
    return test_support::makeTestFile(
        "ingest-mpeg2-mp2.ts", joined({kVideoSource,
                                       kAudioSource,
                                       {"-c:v", "mpeg2video", "-g", "12", "-c:a", "mp2", "-b:a",
                                        "128k", "-f", "mpegts"}}));
}

std::string videoOnlyStream() {
    return test_support::makeTestFile(
        "ingest-video-only.ts",
        joined({kVideoSource,
                {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-f", "mpegts"}}));
}

std::string hevcAacStream() {
    return test_support::makeTestFile(
        "ingest-hevc-aac.ts",
        joined({kVideoSource,
                kAudioSource,
                {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-g",
                 "25", "-c:a", "aac", "-f", "mpegts"}}));
}

std::string rawH264Stream() {
    return test_support::makeTestFile(
        "ingest-raw.h264",
        joined({{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"},
                {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-f", "h264"}}));
}

std::string unusualOrderStream() {
    // The second video stream is smaller, so that the two can be told apart by their bytes.
    return test_support::makeTestFile(
        "ingest-unusual-order.mkv",
        joined({kVideoSource,
                kAudioSource,
                {"-i", subtitleFile()},
                {"-map", "1:a",     "-map",    "0:v",       "-map", "2:s",      "-map",   "0:v",
                 "-c:v", "libx264", "-preset", "ultrafast", "-g",   "25",       "-s:v:1", "160x120",
                 "-c:a", "aac",     "-c:s",    "srt",       "-f",   "matroska", "-live",  "1"}}));
}

bool groupJoined(const std::string& group) {
    std::ifstream igmp("/proc/self/net/igmp");
    const std::string hex = groupAsProcHex(group);
    std::string line;
    while (std::getline(igmp, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == hex) {
            return true;
        }
    }
    return false;
}

int openDescriptorCount() {
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory) {
        return -1;
    }
    int count = 0;
    while (::readdir(directory)) {
        ++count;
    }
    ::closedir(directory);
    return count;
}

BackgroundSender::BackgroundSender(std::vector<std::uint8_t> bytes)
    : BackgroundSender(std::move(bytes), Options()) {}

BackgroundSender::BackgroundSender(std::vector<std::uint8_t> bytes, Options options)
    : m_datagrams(chunked(bytes)), m_options(options), m_thread([this] { run(); }) {}

BackgroundSender::BackgroundSender(std::vector<std::vector<std::uint8_t>> datagrams)
    : m_datagrams(std::move(datagrams)), m_thread([this] { run(); }) {}

BackgroundSender::~BackgroundSender() {
    stop();
}

void BackgroundSender::stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void BackgroundSender::run() {
    const auto deadline = std::chrono::steady_clock::now() + kMembershipWait;
    while (!groupJoined(kGroup) && !m_stop && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    test_support::MulticastSender sender(kGroup, kPort);
    for (int round = 0; round < m_options.repetitions && !m_stop; ++round) {
        for (const auto& datagram : m_datagrams) {
            if (m_stop || !sender.send(datagram)) {
                return;
            }
            ::usleep(m_options.pauseMicroseconds);
        }
    }
    // Set before the empty datagram goes out: the receiver may see the end of the stream
    // and look at this flag before the send returns.
    m_sentAll = !m_stop;
    if (m_options.endWithEmptyDatagram && !m_stop) {
        sender.send(nullptr, 0);
    }
}

std::vector<Delivered> readUntilFailure(GenericMulticastStreamReader& reader, int* finalResult,
                                        int maxPackets) {
    std::vector<Delivered> delivered;
    int result = ulocip::RESULT_OK;
    for (int i = 0; i < maxPackets; ++i) {
        ulocip::MediaDataPacket* packet = nullptr;
        result = reader.getNextData(&packet);
        if (result != ulocip::RESULT_OK) {
            break;
        }
        auto* packet2 = static_cast<ulocip::MediaDataPacket2*>(packet);
        const auto* payload = static_cast<const std::uint8_t*>(packet->data());
        const auto* extradata = static_cast<const std::uint8_t*>(packet2->extradata());
        delivered.push_back(
            {packet->type(), packet->channelNumber(), packet->codecType(), packet->flags(),
             static_cast<std::int64_t>(packet->timestamp()),
             std::vector<std::uint8_t>(payload, payload + packet->dataSize()),
             std::vector<std::uint8_t>(extradata, extradata + packet2->extradataSize())});
        packet->releaseRef();
    }
    if (finalResult) {
        *finalResult = result;
    }
    return delivered;
}

FileContents demuxFile(const std::string& path) {
    FileContents contents;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        return contents;
    }
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(context, packet) >= 0) {
            const AVStream* stream = context->streams[packet->stream_index];
            if (packet->size > 0 &&
                (packet->dts != AV_NOPTS_VALUE || packet->pts != AV_NOPTS_VALUE)) {
                ++contents.packetsPerMediaType[stream->codecpar->codec_type];
                ++contents.packetsPerStream[packet->stream_index];
                contents.bytesPerStream[packet->stream_index] += packet->size;
            }
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                contents.videoFrameRate = av_q2d(stream->avg_frame_rate);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return contents;
}

}  // namespace ingest_test
