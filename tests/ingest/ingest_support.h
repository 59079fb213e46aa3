#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QStringList>
#include <QUrl>

#include "camera_integration.h"

class GenericMulticastStreamReader;

namespace ingest_test {

constexpr char kGroup[] = "239.1.1.1";
constexpr std::uint16_t kPort = 5000;
constexpr std::size_t kDatagramSize = 1316;

QUrl cameraUrl();

// Test streams made once per build tree by the ffmpeg command; empty path on failure.
std::string h264AacStream();
std::string mpeg2Mp2Stream();
std::string videoOnlyStream();
std::string hevcAacStream();
std::string rawH264Stream();
// Matroska with [audio, video, subtitle, video]: an unusual stream order. (A data stream
// in MPEG-TS would do as well, but makes FFmpeg probe the whole of a short stream.)
std::string unusualOrderStream();

// True once some socket of this network namespace is a member of the group on lo.
bool groupJoined(const std::string& group);
// Open descriptors of this process.
int openDescriptorCount();

// Sends bytes to the group from a thread of its own, in datagrams of kDatagramSize at a
// moderate pace, once the group has a member; ends with an empty datagram (which ends the
// stream at the receiver at once) unless told otherwise. Every wait is bounded.
class BackgroundSender {
public:
    struct Options {
        unsigned pauseMicroseconds = 300;
        bool endWithEmptyDatagram = true;
        // Repeats the bytes this many times at most (until stopped).
        int repetitions = 1;
    };

    explicit BackgroundSender(std::vector<std::uint8_t> bytes);
    BackgroundSender(std::vector<std::uint8_t> bytes, Options options);
    explicit BackgroundSender(std::vector<std::vector<std::uint8_t>> datagrams);
    ~BackgroundSender();
    BackgroundSender(const BackgroundSender&) = delete;
    BackgroundSender& operator=(const BackgroundSender&) = delete;

    void stop();
    // True once every datagram of the stream went out (the closing empty one aside).
    bool sentAll() const { return m_sentAll.load(); }

private:
    void run();

    std::vector<std::vector<std::uint8_t>> m_datagrams;
    Options m_options;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sentAll{false};
    std::thread m_thread;
};

// Routes the host's log (Qt's message handler) into a list while it lives.
class LoggedAssertions {
public:
    LoggedAssertions();
    ~LoggedAssertions();
    LoggedAssertions(const LoggedAssertions&) = delete;
    LoggedAssertions& operator=(const LoggedAssertions&) = delete;

    QStringList texts() const;
    // How many logged texts contain the fragment.
    int count(const QString& fragment) const;
};

// One delivered packet, copied out of the host-facing interface.
struct Delivered {
    ulocip::DataPacketType type;
    unsigned channel;
    ulocip::CompressionType codec;
    unsigned flags;
    std::int64_t timestamp;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> extradata;
};

// Calls getNextData until it fails (at most maxPackets times); releases every packet.
std::vector<Delivered> readUntilFailure(GenericMulticastStreamReader& reader,
                                        int* finalResult = nullptr, int maxPackets = 100000);

// What the file holds, demuxed directly with libavformat: packets with a payload and
// a timestamp, per media type.
struct FileContents {
    std::map<int, int> packetsPerMediaType;
    std::map<int, int> packetsPerStream;
    std::map<int, std::int64_t> bytesPerStream;
    double videoFrameRate = 0;
};
FileContents demuxFile(const std::string& path);

}  // namespace ingest_test
