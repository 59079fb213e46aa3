// The encoder between a camera manager and its stream reader, with real streams made by
// the ffmpeg command and sent to a multicast group in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "background_sender.h"
#include "generic_multicast_camera_manager.h"
#include "generic_multicast_plugin.h"
#include "generic_multicast_stream_reader.h"
#include "ingest_support.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "plugin_references.h"
#include "process_state.h"
#include "test_streams.h"

namespace {

using ingest_test::Delivered;
using test_support::BackgroundSender;
using test_support::countOf;

// At most 1023 bytes are copied into a zeroed record, so the URL always ends in a NUL, and a
// longer one would be cut without notice.
ulocip::CameraInfo recordFor(const std::string& url) {
    ulocip::CameraInfo record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.url, url.data(), std::min(url.size(), sizeof record.url - 1));
    return record;
}

std::string cameraUrlText() {
    return ingest_test::cameraUrl().toString().toStdString();
}

// One camera of the plug-in with its encoder taken, as the host holds it.
class MediaEncoderTest : public testing::Test {
protected:
    void SetUp() override {
        // The plug-in object has to exist before the camera, which takes its reference on
        // construction.
        m_plugin = createULOPluginInstance();
        ASSERT_NE(m_plugin, nullptr);
        m_camera = new GenericMulticastCameraManager(recordFor(cameraUrlText()));
        ASSERT_EQ(m_camera->getEncoder(0, &m_encoderInterface), ulocip::RESULT_OK);
        // The cast gives a second pointer to the same encoder and no further reference. Only one
        // of the two may be released.
        m_encoder = static_cast<ulocip::CameraMediaEncoder2*>(m_encoderInterface);
    }
    void TearDown() override {
        releaseCamera();
        m_plugin->releaseRef();
    }

    // Gives back every reference the test took, as the host does before its last one on
    // the camera manager.
    void releaseCamera() {
        // Readers go first, then the encoder, then the manager, so the manager's release is the
        // last one and takes down what it still owns.
        for (ulocip::StreamReader* reader : m_readers) {
            reader->releaseRef();
        }
        m_readers.clear();
        // A test may call this itself before TearDown calls it again. The null check, together
        // with the cleared list, makes the second call do nothing.
        if (m_camera) {
            m_encoder->releaseRef();
            m_camera->releaseRef();
            m_camera = nullptr;
        }
    }

    GenericMulticastStreamReader* liveStream() {
        // A failed request returns null and brings no reference, so only a successful one is noted
        // for release.
        ulocip::StreamReader* reader = m_encoder->getLiveStreamReader();
        if (reader) {
            m_readers.push_back(reader);
        }
        return static_cast<GenericMulticastStreamReader*>(reader);
    }

    ulopl::PluginInterface* m_plugin = nullptr;
    GenericMulticastCameraManager* m_camera = nullptr;
    ulocip::CameraMediaEncoder* m_encoderInterface = nullptr;
    ulocip::CameraMediaEncoder2* m_encoder = nullptr;
    // There is one entry per reference, not per reader: repeated requests return the same pointer,
    // which then appears here several times and is released as often.
    std::vector<ulocip::StreamReader*> m_readers;
};

TEST_F(MediaEncoderTest, ReportsTheCameraUrlAndIgnoresPictureSettings) {
    // The buffer is larger than the longest URL with its NUL, so the filler behind the text can be
    // checked.
    char url[1100];
    std::memset(url, '#', sizeof url);
    EXPECT_EQ(m_encoder->getMediaUrl(url), ulocip::RESULT_OK);
    const std::string expected = cameraUrlText();
    EXPECT_EQ(std::string(url), expected);
    EXPECT_EQ(url[expected.size() + 1], '#') << "only the text and its NUL are written";

    int count = 7;
    // The list may be null because the count is 0 and there is nothing to write into it.
    EXPECT_EQ(m_encoder->getResolutionList(nullptr, &count), ulocip::RESULT_OK);
    EXPECT_EQ(count, 0);
    int bitrate = 7;
    EXPECT_EQ(m_encoder->getMaxBitrate(&bitrate), ulocip::RESULT_OK);
    EXPECT_EQ(bitrate, 0);
    // The setters report success without choosing a value. The marker -1 shows that the caller's
    // variable stays as it was, so a host cannot read a selected rate from it.
    float selectedFps = -1;
    EXPECT_EQ(m_encoder->setFps(12.5f, &selectedFps), ulocip::RESULT_OK);
    EXPECT_EQ(selectedFps, -1) << "not written";
    int selectedBitrate = -1;
    EXPECT_EQ(m_encoder->setBitrate(4000, &selectedBitrate), ulocip::RESULT_OK);
    EXPECT_EQ(selectedBitrate, -1) << "not written";
}

TEST_F(MediaEncoderTest, UrlFilledToItsFieldLimitComesBackWhole) {
    // The prefix has 21 characters and 1002 more make 1023, the most that fits the field beside
    // its NUL.
    const std::string url = "udp://239.1.1.1:5000/" + std::string(1002, 'x');
    ASSERT_EQ(url.size(), 1023u);
    auto* camera = new GenericMulticastCameraManager(recordFor(url));
    ulocip::CameraMediaEncoder* encoder = nullptr;
    ASSERT_EQ(camera->getEncoder(0, &encoder), ulocip::RESULT_OK);
    // The buffer has exactly 1024 bytes, so the text and its NUL fill it to the last byte with no
    // room for anything more.
    std::vector<char> buffer(1024, '#');
    EXPECT_EQ(encoder->getMediaUrl(buffer.data()), ulocip::RESULT_OK);
    EXPECT_EQ(std::string(buffer.data(), 1023), url);
    EXPECT_EQ(buffer[1023], '\0');
    encoder->releaseRef();
    camera->releaseRef();
}

// No reader has been requested yet, so there is no format to report. The structure must stay
// untouched, which the copy taken before the call proves.
TEST_F(MediaEncoderTest, AudioFormatNeedsAReader) {
    ulocip::AudioFormat format;
    std::memset(&format, 0xA5, sizeof format);
    const ulocip::AudioFormat before = format;
    EXPECT_EQ(m_encoder->getAudioFormat(&format), ulocip::RESULT_NOT_READY);
    EXPECT_EQ(std::memcmp(&format, &before, sizeof format), 0);
}

// The new manager is never asked for an encoder, so its destructor has to cope with having none.
// The count of 2 at the start also shows that the fixture's encoder holds no plug-in reference of
// its own.
TEST_F(MediaEncoderTest, DestroyingAManagerThatNeverMadeItsEncoderGivesBackThePlugin) {
    EXPECT_EQ(countOf(m_plugin), 2u);
    auto* bare = new GenericMulticastCameraManager(recordFor(cameraUrlText()));
    EXPECT_EQ(countOf(m_plugin), 3u);
    EXPECT_EQ(bare->releaseRef(), 0u);
    EXPECT_EQ(countOf(m_plugin), 2u);
}

// --- The live stream ------------------------------------------------------------------

class LiveStreamRequest : public MediaEncoderTest {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        MediaEncoderTest::SetUp();
        m_stream = test_support::readFile(test_support::h264AacStream());
        ASSERT_FALSE(m_stream.empty()) << "the ffmpeg command made no test stream";
    }

    // The stream is loaded once per test and handed to each sender the test starts.
    std::vector<std::uint8_t> m_stream;
};

TEST_F(LiveStreamRequest, UnopenableStreamGivesNullAndTheNextRequestTriesAgain) {
    // This request must run before a sender exists. It fails, but the encoder keeps the reader it
    // made for it, which is why the format query below succeeds although the same query gives
    // RESULT_NOT_READY before any request.
    EXPECT_EQ(liveStream(), nullptr) << "no sender: the open fails after the receive timeout";
    EXPECT_FALSE(test_support::groupJoined(ingest_test::kGroup))
        << "the failed open left the group";
    ulocip::AudioFormat format;
    std::memset(&format, 0xA5, sizeof format);
    EXPECT_EQ(m_encoder->getAudioFormat(&format), ulocip::RESULT_OK) << "a reader exists now";

    BackgroundSender sender(ingest_test::kGroup, ingest_test::kPort, m_stream);
    GenericMulticastStreamReader* reader = liveStream();
    ASSERT_NE(reader, nullptr);
    // The count of 2 also shows that the failed request left no stray reference behind.
    EXPECT_EQ(countOf(reader), 2u) << "the encoder's reference and the caller's";
    // The format is asked for again because the first answer came from a reader that had not
    // opened a stream. Only now are the codec and the sample rate checked.
    ASSERT_EQ(m_encoder->getAudioFormat(&format), ulocip::RESULT_OK);
    EXPECT_EQ(format.codec, ulocip::CODEC_AAC);
    EXPECT_EQ(format.sampleRate, 48000);
}

// One request of the live stream: the camera's audio switch before the request, the
// switch changed while the stream is read, and whether audio arrives after that change.
struct RequestRound {
    bool audioAtRequest;
    bool audioWhileReading;
};

void PrintTo(const RequestRound& round, std::ostream* out) {
    *out << "audio " << (round.audioAtRequest ? "on" : "off") << " at the request, "
         << (round.audioWhileReading ? "on" : "off") << " while reading";
}

// The switch is copied into the reader by each successful request, and only then; each
// request restarts reception, so a stream that ended is received again; every request
// hands out the same reader with one more reference.
TEST_F(LiveStreamRequest, EveryRequestReopensTheSameReaderAndCopiesTheAudioSwitch) {
    // The rounds cover all four combinations, so the two switch values can be told apart. In the
    // first, audio is turned off while reading and must still arrive; in the second, it is turned
    // on and must still be absent.
    const RequestRound rounds[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    GenericMulticastStreamReader* first = nullptr;
    // The count starts at the encoder's own reference. Each round adds one that stays in m_readers
    // until TearDown, so the rounds expect 2, 3, 4 and 5.
    unsigned int expectedCount = 1;
    for (const RequestRound& round : rounds) {
        SCOPED_TRACE(testing::PrintToString(round));
        m_camera->setAudioEnabled(round.audioAtRequest);
        // Each round has its own sender, because the previous stream has ended by then.
        BackgroundSender sender(ingest_test::kGroup, ingest_test::kPort, m_stream);
        GenericMulticastStreamReader* reader = liveStream();
        ASSERT_NE(reader, nullptr);
        first = first ? first : reader;
        EXPECT_EQ(reader, first);
        EXPECT_EQ(countOf(reader), ++expectedCount);

        // Twenty packets are read first so that the switch is changed in the middle of a running
        // stream and not before it begins.
        std::vector<Delivered> before = ingest_test::readUntilFailure(*reader, nullptr, 20);
        ASSERT_EQ(before.size(), 20u);
        m_camera->setAudioEnabled(round.audioWhileReading);
        int result = ulocip::RESULT_OK;
        const std::vector<Delivered> after = ingest_test::readUntilFailure(*reader, &result);
        EXPECT_EQ(result, ulocip::RESULT_READ_FAILED) << "the sender's empty datagram ends it";
        // Enough packets must follow the change for the audio check to mean something; in a very
        // short remainder, audio could be missing by chance.
        ASSERT_GT(after.size(), 30u);
        EXPECT_EQ(ingest_test::packetsOfType(after, ulocip::DATA_PACKET_AUDIO) > 0,
                  round.audioAtRequest);
        // The next sender waits for the next membership: the old device leaves with close.
        reader->close();
    }
}

TEST_F(LiveStreamRequest, DestroyingTheManagerDestroysEncoderAndReader) {
    // The count is taken before the sender and the reader exist, so it is the level to which
    // everything has to return.
    const int descriptorsBefore = test_support::openDescriptorCount();
    BackgroundSender::Options options;
    // Without the closing datagram and with 20 repetitions, the stream does not end by itself, so
    // the reader still has its device open when it is released.
    options.endWithEmptyDatagram = false;
    options.repetitions = 20;
    BackgroundSender sender(ingest_test::kGroup, ingest_test::kPort, m_stream, options);
    ASSERT_NE(liveStream(), nullptr);
    ASSERT_TRUE(test_support::groupJoined(ingest_test::kGroup));
    // The count is still 2, the test's reference and the manager's, so an open reader holds none
    // on the plug-in object.
    EXPECT_EQ(countOf(m_plugin), 2u);
    // The sender stops before the descriptors are counted again, so that nothing it holds open can
    // enter the comparison.
    sender.stop();

    // The manager's last reference goes here, and the checks below run before TearDown. They would
    // fail if the encoder or the reader were kept alive by a leftover reference.
    releaseCamera();
    EXPECT_FALSE(test_support::groupJoined(ingest_test::kGroup)) << "the reader's device is gone";
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore) << "its socket is closed";
    EXPECT_EQ(countOf(m_plugin), 1u) << "the manager gave back its plug-in reference";
}

}  // namespace
