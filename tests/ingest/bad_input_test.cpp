// Whatever arrives on the group is outside input: garbage, broken streams and lists that
// name other files must end cleanly, open nothing else and leave nothing behind.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "background_sender.h"
#include "file_contents.h"
#include "generic_multicast_stream_reader.h"
#include "ingest_support.h"
#include "live_stream_timing.h"
#include "multicast_sender.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "process_state.h"
#include "test_streams.h"

using namespace ingest_test;
using test_support::BackgroundSender;

namespace {

using Datagrams = std::vector<std::vector<std::uint8_t>>;

// What a reader did with one stream; the reader itself is gone by then.
struct Outcome {
    bool opened = false;
    int finalResult = ulocip::RESULT_OK;
    std::vector<Delivered> packets;
    bool leftGroup = false;
    int descriptorsLeft = 0;  // compared with the count before the reader was made
};

Outcome receive(Datagrams datagrams) {
    Outcome outcome;
    const int descriptorsBefore = test_support::openDescriptorCount();
    {
        GenericMulticastStreamReader reader(cameraUrl());
        BackgroundSender sender(kGroup, kPort, std::move(datagrams));
        reader.setAudioEnabled(true);
        outcome.opened = reader.open();
        outcome.packets = readUntilFailure(reader, &outcome.finalResult);
    }
    outcome.leftGroup = !test_support::groupJoined(kGroup);
    outcome.descriptorsLeft = test_support::openDescriptorCount() - descriptorsBefore;
    return outcome;
}

// However the input went, the stream ends with a failed read and leaves nothing behind.
void expectCleanEnd(const Outcome& outcome) {
    EXPECT_EQ(outcome.finalResult, ulocip::RESULT_READ_FAILED);
    EXPECT_TRUE(outcome.leftGroup);
    EXPECT_EQ(outcome.descriptorsLeft, 0);
}

// No container is found, so the open fails: the case holds the reader to releasing the I/O
// context with its device, socket and membership on that path.
TEST(BadInput, RandomDatagramsEndCleanly) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    std::mt19937 generator(20261222);
    Datagrams datagrams;
    for (int i = 0; i < 400; ++i) {
        datagrams.push_back(test_support::randomBytes(generator, test_support::kDatagramSize));
    }
    expectCleanEnd(receive(std::move(datagrams)));
}

// Getting past the damage is the demuxer's own resynchronisation, not the reader's: the
// case holds the reader to losing only the frames the damage hits, never the stream, and
// to ending the stream at its failed read all the same.
TEST(BadInput, GarbageInsideAStreamIsSkippedAndReadingGoesOn) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const std::string path = test_support::h264AacStream();
    ASSERT_FALSE(path.empty());
    Datagrams datagrams = test_support::datagramsOf(test_support::readFile(path));
    std::mt19937 generator(7);
    // The start stays intact so that probing finds the container.
    for (std::size_t i = 30; i < datagrams.size(); i += 9) {
        datagrams[i] = test_support::randomBytes(generator, datagrams[i].size());
    }
    const int videoInFile =
        test_support::demuxFile(path).packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO);

    const Outcome outcome = receive(std::move(datagrams));
    ASSERT_TRUE(outcome.opened);
    EXPECT_GT(packetsOfType(outcome.packets, ulocip::DATA_PACKET_VIDEO), videoInFile / 2);
    EXPECT_LE(packetsOfType(outcome.packets, ulocip::DATA_PACKET_VIDEO), videoInFile);
    expectCleanEnd(outcome);
}

// The end of what came is a failed read, and the stream ends there: a reader that read on
// past it would never return.
TEST(BadInput, ATruncatedStreamDeliversWhatCameAndEnds) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const std::string path = test_support::h264AacStream();
    ASSERT_FALSE(path.empty());
    Datagrams datagrams = test_support::datagramsOf(test_support::readFile(path));
    datagrams.resize(datagrams.size() * 2 / 5);
    // Cut inside a datagram too, as a sender that dies mid-write would.
    datagrams.back().resize(datagrams.back().size() / 3);
    const int videoInFile =
        test_support::demuxFile(path).packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO);

    const Outcome outcome = receive(std::move(datagrams));
    ASSERT_TRUE(outcome.opened);
    EXPECT_GT(packetsOfType(outcome.packets, ulocip::DATA_PACKET_VIDEO), 0);
    EXPECT_LT(packetsOfType(outcome.packets, ulocip::DATA_PACKET_VIDEO), videoInFile * 3 / 5);
    expectCleanEnd(outcome);
}

// Empty datagrams carry nothing: a sender of nothing else fails the open at the receive
// timeout, as silence does; a device that took them for data, or for the end, would not.
TEST(BadInput, EmptyDatagramsAloneFailTheOpenAtTheReceiveTimeout) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const auto started = std::chrono::steady_clock::now();
    // Sent for longer than the timeout.
    const Outcome outcome = receive(Datagrams(20000));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, ulocip::kLiveStreamReceiveTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(took, ulocip::kLiveStreamReceiveTimeout + std::chrono::seconds(5));
    EXPECT_FALSE(outcome.opened);
    EXPECT_TRUE(outcome.packets.empty());
    expectCleanEnd(outcome);
}

// A private directory holding a real stream and a playlist of it, watched for any open of
// anything inside. The open is the sure sign of a followed list: by the time a list has
// been read the stream has ended, and the demuxer's interrupt callback then cuts short
// every read of what it opened.
class WatchedMediaDirectory {
public:
    static constexpr char kStreamName[] = "camera.ts";
    static constexpr char kPlaylistName[] = "camera.m3u8";

    WatchedMediaDirectory() {
        std::string pattern = test_support::binaryDir() + "/listed-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            return;
        }
        // Absolute, so that it still names the directory once a test has moved into it.
        char* absolute = ::realpath(pattern.c_str(), nullptr);
        m_path = absolute ? absolute : pattern;
        std::free(absolute);
        const std::vector<std::uint8_t> stream =
            test_support::readFile(test_support::h264AacStream());
        const bool written =
            !stream.empty() && writeFile(kStreamName, {stream.begin(), stream.end()}) &&
            writeFile(kPlaylistName, std::string("#EXTM3U\n#EXT-X-VERSION:3\n"
                                                 "#EXT-X-TARGETDURATION:3\n"
                                                 "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:3.0,\n") +
                                         kStreamName + "\n#EXT-X-ENDLIST\n");
        m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_valid = written && m_watch >= 0 &&
                  ::inotify_add_watch(m_watch, m_path.c_str(), IN_OPEN) >= 0 && watchSeesAnOpen();
    }
    ~WatchedMediaDirectory() {
        if (m_watch >= 0) {
            ::close(m_watch);
        }
        if (!m_path.empty()) {
            std::remove(filePath(kStreamName).c_str());
            std::remove(filePath(kPlaylistName).c_str());
            ::rmdir(m_path.c_str());
        }
    }
    WatchedMediaDirectory(const WatchedMediaDirectory&) = delete;
    WatchedMediaDirectory& operator=(const WatchedMediaDirectory&) = delete;

    bool valid() const { return m_valid; }
    const std::string& path() const { return m_path; }
    std::string filePath(const std::string& name) const { return m_path + "/" + name; }
    bool wasOpened() const {
        alignas(inotify_event) char events[4096];
        return ::read(m_watch, events, sizeof events) > 0;
    }

private:
    bool writeFile(const std::string& name, const std::string& bytes) const {
        std::ofstream file(filePath(name), std::ios::binary);
        file.write(bytes.data(), std::streamsize(bytes.size()));
        return file.good();
    }
    // Proves that the watch works here, and leaves it empty, before a test relies on it
    // seeing nothing.
    bool watchSeesAnOpen() const {
        std::ifstream(filePath(kStreamName)).close();
        return wasOpened() && !wasOpened();
    }

    std::string m_path;
    int m_watch = -1;
    bool m_valid = false;
};

// Relative names in a list resolve against the reader's empty URL, that is against the
// working directory; the list tests run inside the watched directory so that such a name
// can only land there.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) {
        char* previous = ::getcwd(nullptr, 0);
        if (previous) {
            m_previous = previous;
            std::free(previous);
            m_entered = ::chdir(path.c_str()) == 0;
        }
    }
    ~WorkingDirectory() {
        if (m_entered && ::chdir(m_previous.c_str()) != 0) {
            ADD_FAILURE() << "could not return to " << m_previous;
        }
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    bool entered() const { return m_entered; }

private:
    std::string m_previous;
    bool m_entered = false;
};

struct ListCase {
    const char* name;
    std::string (*text)(const WatchedMediaDirectory& directory);
};

void PrintTo(const ListCase& listCase, std::ostream* out) {
    *out << listCase.name;
}

// A master playlist, because libavformat refuses a media playlist whose own URL is empty
// (the reader's) before it looks at any entry; a variant's URL is the path it names, and
// the demuxer opens it to read the variant's segments. It opens it through the context's
// io_open, which the reader replaces with a refusal; FFmpeg's own io_open would refuse it
// too, since it keeps to the reader's empty protocol whitelist. Either stops the list, so
// the case fails only when both are gone.
std::string hlsMasterPlaylist(const WatchedMediaDirectory& directory) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\n" +
           directory.filePath(WatchedMediaDirectory::kPlaylistName) + "\n";
}

// A plain relative name passes the list demuxer's own check of unsafe names. This demuxer
// opens its entries without the context's io_open: only the protocol whitelist stops it.
// Since FFmpeg 5 its line reader gives up at a read error, which is how every stream of
// this reader ends, before the first open; a stream that ended at a clean end of file, or
// an older libavformat, reaches that open. So with FFmpeg 5 and later the case cannot show
// a missing whitelist; it still holds the reader to releasing everything after the failed
// open.
std::string concatList(const WatchedMediaDirectory&) {
    return std::string("ffconcat version 1.0\nfile '") + WatchedMediaDirectory::kStreamName + "'\n";
}

class ListNamingALocalFile : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListNamingALocalFile, OpensNothingItNames) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const WatchedMediaDirectory directory;
    ASSERT_TRUE(directory.valid());
    const WorkingDirectory insideDirectory(directory.path());
    ASSERT_TRUE(insideDirectory.entered());
    const std::string text = GetParam().text(directory);

    const Outcome outcome = receive(Datagrams{std::vector<std::uint8_t>(text.begin(), text.end())});
    EXPECT_FALSE(directory.wasOpened());
    EXPECT_TRUE(outcome.packets.empty());
    expectCleanEnd(outcome);
}

INSTANTIATE_TEST_SUITE_P(Lists, ListNamingALocalFile,
                         ::testing::Values(ListCase{"HlsMasterPlaylist", hlsMasterPlaylist},
                                           ListCase{"ConcatList", concatList}),
                         [](const auto& info) { return std::string(info.param.name); });

bool udpPortBound(unsigned port) {
    std::ifstream table("/proc/self/net/udp");
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X ", port);
    std::string line;
    while (std::getline(table, line)) {
        if (line.find(hexPort) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A session description names network streams of its own: a demuxer allowed to follow
// it binds their ports and joins their group. The sdp demuxer opens them without the
// context's io_open, so only the protocol whitelist stops it. FFmpeg 5.1 reads the whole
// description up to its end of file before it opens anything, and a stream of this reader
// has no end of file, only a failed read: there the open fails before any stream is named
// and the case cannot fail. A libavformat that reads only a bounded part of the
// description opens the streams while it is still being sent, and then only the whitelist
// stands in the way.
TEST(BadInput, ASessionDescriptionOpensNoStreamOfItsOwn) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const std::string description =
        "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=camera\nc=IN IP4 239.2.2.2\nt=0 0\n"
        "m=video 6000 RTP/AVP 96\na=rtpmap:96 H264/90000\n";
    GenericMulticastStreamReader reader(cameraUrl());
    // Sent again and again, so that the stream is still running while the demuxer would
    // open what the description names.
    BackgroundSender::Options options;
    options.pauseMicroseconds = 1000;
    options.repetitions = 300;
    BackgroundSender sender(kGroup, kPort, {description.begin(), description.end()}, options);
    reader.open();
    EXPECT_FALSE(test_support::groupJoined("239.2.2.2"));
    EXPECT_FALSE(udpPortBound(6000));
    EXPECT_TRUE(readUntilFailure(reader).empty());
}

}  // namespace
