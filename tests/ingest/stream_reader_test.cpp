// The live stream end to end: real multicast in a private namespace, real FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include "aac_decoding.h"
#include "background_sender.h"
#include "file_contents.h"
#include "generic_multicast_stream_reader.h"
#include "ingest_support.h"
#include "multicast_sender.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "packet_reading.h"
#include "process_state.h"
#include "test_streams.h"

using namespace ingest_test;
using test_support::BackgroundSender;

namespace {

struct StreamCase {
    const char* name;
    // A function pointer, not a path, so that the stream is made when the test runs and not while
    // the suites are being registered.
    std::string (*make)();
    ulocip::CompressionType videoCodec;
    ulocip::CompressionType audioCodec;  // CODEC_NONE: no audio in the stream
    int audioSampleRate;
    int audioChannels;
};

// The old device of a reopened reader is still a member when sending starts: the
// datagrams sent before the new device joins are lost, the repetitions are not.
BackgroundSender::Options repeatedThrice() {
    return repeated(3);
}

void PrintTo(const StreamCase& streamCase, std::ostream* out) {
    *out << streamCase.name;
}

// The fixture already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring that base in a second time.
class LiveStreamTest : public LiveStreamFixture,
                       public ::testing::WithParamInterface<StreamCase> {};
// This and the empty classes below add nothing to the fixture; they give each group of tests a
// suite name of its own to filter by.
class LiveStreamLayout : public LiveStreamFixture {};
class LiveStreamAac : public LiveStreamFixture {};
class LiveStreamAudioSwitch : public LiveStreamFixture {};
class LiveStreamEnd : public LiveStreamFixture {};
class LiveStreamRawElementary : public LiveStreamFixture {};
class LiveStreamPackets : public LiveStreamFixture {};

// The result points into the given vector, which must outlive it and must not grow meanwhile.
// Delivery order is kept within each type, and a type that never came has no key.
std::map<ulocip::DataPacketType, std::vector<const Delivered*>> byType(
    const std::vector<Delivered>& packets) {
    std::map<ulocip::DataPacketType, std::vector<const Delivered*>> grouped;
    for (const Delivered& packet : packets) {
        grouped[packet.type].push_back(&packet);
    }
    return grouped;
}

TEST_P(LiveStreamTest, DeliversEveryFrameWithItsChannelCodecFlagsAndTimestamp) {
    const StreamCase& streamCase = GetParam();
    const std::string path = streamCase.make();
    ASSERT_FALSE(path.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    const bool hasAudio = streamCase.audioCodec != ulocip::CODEC_NONE;

    ASSERT_TRUE(sendAndOpen(path));
    reader.setAudioEnabled(true);
    int result = 0;
    const std::vector<Delivered> packets = readUntilFailure(reader, &result);
    // A failed read is the normal end here: the reader has no separate answer for a stream that is
    // over.
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_TRUE(sender->sentAll());

    auto grouped = byType(packets);
    // count() is used because operator[] would add the missing key and so hide the difference
    // between absent and empty.
    EXPECT_EQ(grouped.count(ulocip::DATA_PACKET_OTHER), 0u);
    const auto& video = grouped[ulocip::DATA_PACKET_VIDEO];
    // Frames read while probing are kept by the demuxer and delivered too: all of them.
    EXPECT_EQ(int(video.size()), file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO));
    // The checks below take the first packet and divide by the size less one, so an empty list has
    // to stop the test here.
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front()->flags, ulocip::PACKET_FLAG_KEY);
    std::set<std::int64_t> videoTimestamps;
    int keyFrames = 0;
    for (const Delivered* packet : video) {
        EXPECT_EQ(packet->channel, 0u);
        EXPECT_EQ(packet->codec, streamCase.videoCodec);
        EXPECT_FALSE(packet->payload.empty());
        EXPECT_TRUE(packet->extradata.empty());
        // The comparison adds 0 or 1. It asks for the key flag alone, so a packet with a further
        // flag set would not be counted.
        keyFrames += packet->flags == ulocip::PACKET_FLAG_KEY;
        videoTimestamps.insert(packet->timestamp);
    }
    EXPECT_GE(keyFrames, 2);  // a key frame every second of three
    // Guards against the opposite error, a key flag set on every packet, which the lower bound
    // alone would let through.
    EXPECT_LT(keyFrames, int(video.size()) / 2);
    // Decoding timestamps in microseconds, one frame period apart at 25 frames/s.
    ASSERT_EQ(videoTimestamps.size(), video.size());
    // The set is ordered, so its ends are the smallest and largest timestamps whatever the order
    // of delivery.
    const std::int64_t span = *videoTimestamps.rbegin() - *videoTimestamps.begin();
    // N frames have N - 1 gaps between them: 75 frames should span 74 * 40000 = 2960000
    // microseconds. The average is checked, not each gap.
    EXPECT_NEAR(double(span) / double(video.size() - 1), 40000.0, 1.0);

    const ulocip::AudioFormat format = reader.audioFormat();
    EXPECT_EQ(format.codec, streamCase.audioCodec);
    if (!hasAudio) {
        EXPECT_EQ(grouped.count(ulocip::DATA_PACKET_AUDIO), 0u);
        EXPECT_EQ(format.sampleRate, 0);
        // The checks below take the first audio packet, which a stream without audio doesn't have.
        return;
    }
    EXPECT_EQ(format.sampleRate, streamCase.audioSampleRate);
    EXPECT_EQ(format.channels, streamCase.audioChannels);
    EXPECT_GT(format.bitRate, 0);
    const auto& audio = grouped[ulocip::DATA_PACKET_AUDIO];
    EXPECT_EQ(int(audio.size()), file.packetsPerMediaType.at(AVMEDIA_TYPE_AUDIO));
    // Starting at -1 lets a first timestamp of 0 pass; from then on each one must be strictly
    // greater than the one before.
    std::int64_t previous = -1;
    for (const Delivered* packet : audio) {
        EXPECT_EQ(packet->channel, 1u);
        EXPECT_EQ(packet->codec, streamCase.audioCodec);
        // The key flag is kept for video: audio packets must carry no flags, even though each can
        // be decoded on its own.
        EXPECT_EQ(packet->flags, 0u);
        EXPECT_GT(packet->timestamp, previous);
        previous = packet->timestamp;
    }
    // Audio and video share the stream's clock: they start within a second of each other.
    EXPECT_NEAR(double(audio.front()->timestamp), double(*videoTimestamps.begin()), 1e6);
}

// The name of a case becomes the end of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, LiveStreamTest,
    ::testing::Values(StreamCase{"H264Aac", test_support::h264AacStream, ulocip::CODEC_H264,
                                 ulocip::CODEC_AAC, 48000, 1},
                      StreamCase{"Mpeg2Mp2", test_support::mpeg2Mp2Stream,
                                 ulocip::CODEC_MPEG2_VIDEO, ulocip::CODEC_MP2, 48000, 1},
                      StreamCase{"VideoOnly", test_support::videoOnlyStream, ulocip::CODEC_H264,
                                 ulocip::CODEC_NONE, 0, 0},
                      // The host has no value for H.265: its packets carry CODEC_NONE.
                      StreamCase{"HevcAac", test_support::hevcAacStream, ulocip::CODEC_NONE,
                                 ulocip::CODEC_AAC, 48000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected numbering: stream 1 becomes channel 0, stream 3 channel 1 and audio stream 0 channel 2.
// Subtitle stream 2 gets none.
TEST_F(LiveStreamLayout, NumbersVideoFirstThenAudioAndNeverDeliversSubtitles) {
    // Streams: 0 audio, 1 video, 2 subtitle, 3 video (smaller pictures).
    const std::string path = test_support::unusualOrderStream();
    ASSERT_FALSE(path.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    // Makes sure that the file really holds subtitle packets; otherwise their absence from the
    // delivery would prove nothing.
    ASSERT_GT(file.packetsPerMediaType.count(AVMEDIA_TYPE_SUBTITLE), 0u);

    ASSERT_TRUE(sendAndOpen(path));
    reader.setAudioEnabled(true);
    const std::vector<Delivered> packets = readUntilFailure(reader);

    struct Channel {
        std::set<ulocip::DataPacketType> types;
        int packets = 0;
        std::int64_t bytes = 0;
    };
    std::map<unsigned, Channel> channels;
    for (const Delivered& packet : packets) {
        Channel& channel = channels[packet.channel];
        channel.types.insert(packet.type);
        ++channel.packets;
        channel.bytes += std::int64_t(packet.payload.size());
    }
    ASSERT_EQ(channels.size(), 3u);
    const std::set<ulocip::DataPacketType> video = {ulocip::DATA_PACKET_VIDEO};
    EXPECT_EQ(channels[0].types, video);
    // Both video channels have the same type, so their byte totals tell which stream went where;
    // the smaller pictures of stream 3 make the totals differ.
    EXPECT_EQ(channels[0].bytes, file.bytesPerStream.at(1));
    EXPECT_EQ(channels[1].types, video);
    EXPECT_EQ(channels[1].bytes, file.bytesPerStream.at(3));
    EXPECT_EQ(channels[2].types, std::set<ulocip::DataPacketType>{ulocip::DATA_PACKET_AUDIO});
    // Audio is compared by packets and not by bytes, because the reader takes the ADTS header off
    // each AAC payload and so delivers fewer bytes than the file holds.
    EXPECT_EQ(channels[2].packets, file.packetsPerStream.at(0));
    EXPECT_EQ(reader.audioFormat().codec, ulocip::CODEC_AAC);
}

// Audio that appears after the open is a new layout: the read ends, so that the host
// reopens and learns it, instead of the audio never being delivered.
TEST_F(LiveStreamLayout, AStreamThatAppearsLaterEndsTheReadForAReopen) {
    const std::string videoOnly = test_support::videoOnlyStream();
    const std::string withAudio = test_support::h264AacStream();
    ASSERT_FALSE(videoOnly.empty());
    ASSERT_FALSE(withAudio.empty());
    // One run of the video-only stream and five of the stream with audio are joined into a single
    // sequence of bytes, so the layout changes in the middle of one sending.
    std::vector<std::uint8_t> bytes = test_support::readFile(videoOnly);
    const std::vector<std::uint8_t> later = test_support::readFile(withAudio);
    for (int round = 0; round < 5; ++round) {
        bytes.insert(bytes.end(), later.begin(), later.end());
    }
    sender = std::make_unique<BackgroundSender>(kGroup, kPort, bytes, repeated(1, 1000));
    ASSERT_TRUE(reader.open());
    reader.setAudioEnabled(true);
    // Shows that the open saw only the first part. If it had already learned of the audio, the
    // rest of the test would not be about a later stream.
    EXPECT_EQ(reader.audioFormat().codec, ulocip::CODEC_NONE);
    int result = 0;
    const auto packets = readUntilFailure(reader, &result);
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    // The result code is the same as at a normal end, so it can't tell the two apart. That the
    // sender still has data left shows the read ended because of the new layout.
    EXPECT_FALSE(sender->sentAll()) << "the read must end while the new layout still comes";
    EXPECT_GT(packetsOfType(packets, ulocip::DATA_PACKET_VIDEO), 0);
    EXPECT_EQ(packetsOfType(packets, ulocip::DATA_PACKET_AUDIO), 0);

    // The same sender is still running, so this open falls into the part with audio and must learn
    // the new layout. Audio is switched on again after it.
    ASSERT_TRUE(reader.open());
    reader.setAudioEnabled(true);
    EXPECT_EQ(reader.audioFormat().codec, ulocip::CODEC_AAC);
    EXPECT_GT(packetsOfType(readUntilFailure(reader, nullptr, 200), ulocip::DATA_PACKET_AUDIO), 0);
}

TEST_F(LiveStreamAac, StripsTheAdtsHeaderIntoExtradataThatTheDecoderTakes) {
    ASSERT_TRUE(sendAndOpen(test_support::h264AacStream()));
    reader.setAudioEnabled(true);
    const std::vector<Delivered> packets = readUntilFailure(reader);
    // The grouping is a temporary, but the vector is copied out of it, and its pointers lead into
    // packets, which lives on.
    const auto audio = byType(packets)[ulocip::DATA_PACKET_AUDIO];
    // Also guards the use of audio[5] below.
    ASSERT_GT(audio.size(), 10u);
    for (const Delivered* packet : audio) {
        ASSERT_GE(packet->payload.size(), 2u);
        // An ADTS header starts with twelve set bits: 0xFF, then a byte whose upper half is 0xF.
        // The size check above must come first, since two bytes are read.
        EXPECT_FALSE(packet->payload[0] == 0xFF && (packet->payload[1] & 0xF0) == 0xF0);
        EXPECT_EQ(packet->extradata, audio.front()->extradata);
    }
    ASSERT_FALSE(audio.front()->extradata.empty());
    // One payload is decoded with the extradata alone. 1024 samples is one full AAC frame, so the
    // pair is enough for a decoder that never saw the ADTS header.
    EXPECT_EQ(test_support::decodeAac(audio.front()->extradata, {audio[5]->payload}).samples, 1024);
}

// setAudioEnabled is left out on purpose: audio must stay off until the host asks for it.
TEST_F(LiveStreamAudioSwitch, AudioOffDeliversVideoOnly) {
    ASSERT_TRUE(sendAndOpen(test_support::h264AacStream()));
    const auto packets = readUntilFailure(reader);
    ASSERT_FALSE(packets.empty());
    for (const Delivered& packet : packets) {
        EXPECT_EQ(packet.type, ulocip::DATA_PACKET_VIDEO);
    }
    // The format is known even while audio packets are held back, so a host can look at it before
    // switching audio on.
    EXPECT_EQ(reader.audioFormat().codec, ulocip::CODEC_AAC);
}

TEST_F(LiveStreamEnd, SilenceEndsTheReadAfterTheReceiveTimeout) {
    BackgroundSender::Options options;
    // Without the closing empty datagram nothing marks the end of the stream, so only the receive
    // timeout can end the read.
    options.endWithEmptyDatagram = false;
    ASSERT_TRUE(sendAndOpen(test_support::h264AacStream(), options));
    int result = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto packets = readUntilFailure(reader, &result);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
    EXPECT_FALSE(packets.empty());
    // Only a lower bound is checked, because the measured time covers the reading of the remaining
    // stream as well as the silence after it.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    // A failed read changes nothing in the reader: the next call reads again, and fails.
    ulocip::MediaDataPacket* packet = nullptr;
    EXPECT_EQ(reader.getNextData(&packet), ulocip::RESULT_READ_FAILED);
    EXPECT_EQ(packet, nullptr);
}

TEST_F(LiveStreamEnd, GroupWithoutSenderFailsToOpen) {
    EXPECT_FALSE(reader.open());
    // No demuxing context: nothing to read, and the host is told to ask again.
    ulocip::MediaDataPacket* packet = nullptr;
    EXPECT_EQ(reader.getNextData(&packet), ulocip::RESULT_READ_FAILED);
    EXPECT_EQ(packet, nullptr);
    // The reader still exists here, so it is the failed open that has to give up the membership,
    // not the destructor.
    EXPECT_FALSE(test_support::groupJoined(kGroup));
}

TEST_F(LiveStreamEnd, InterruptFromAnotherThreadAnswersTheNextCall) {
    ASSERT_TRUE(sendAndOpen(test_support::h264AacStream(), repeated(20, 2000)));
    ulocip::MediaDataPacket* packet = nullptr;
    ASSERT_EQ(reader.getNextData(&packet), ulocip::RESULT_OK);
    // Each delivered packet comes with a reference that the caller has to give back.
    packet->releaseRef();

    std::thread interrupter([this] { reader.interrupt(); });
    // Joining first makes sure the interrupt comes before the next call, so the test doesn't
    // depend on timing.
    interrupter.join();
    packet = nullptr;
    EXPECT_EQ(reader.getNextData(&packet), ulocip::RESULT_INTERRUPTED);
    // The second call shows that an interrupt is not used up by the first answer: it holds until
    // the next open.
    EXPECT_EQ(reader.getNextData(&packet), ulocip::RESULT_INTERRUPTED);
    EXPECT_EQ(packet, nullptr);

    // A new opening clears the switch and receives again.
    ASSERT_TRUE(sendAndOpen(test_support::h264AacStream(), repeatedThrice()));
    EXPECT_FALSE(readUntilFailure(reader).empty());
}

TEST_F(LiveStreamEnd, InterruptWhileBlockedReturnsAfterThatRead) {
    ASSERT_TRUE(sendAndOpen(test_support::videoOnlyStream(), repeated(50, 1000)));
    std::thread interrupter([&] {
        // Gives the main thread time to get into its reading loop, so that the interrupt arrives
        // during it and not before.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.interrupt();
    });
    // The packet limit keeps the loop finite if the interrupt is never noticed; the result would
    // then not be RESULT_INTERRUPTED.
    const int result =
        test_support::readEachPacket(reader, 100000, [](const ulocip::MediaDataPacket&) {});
    interrupter.join();
    EXPECT_EQ(result, ulocip::RESULT_INTERRUPTED);
}

// The reader is a local here and not the fixture's, so that it can be destroyed inside the test
// and the sockets counted afterwards.
TEST(LiveStreamReopen, ASecondOpenLeavesTheFirstGroupAndReceivesAfresh) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const std::string first = test_support::h264AacStream();
    const std::string second = test_support::videoOnlyStream();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Taken before the reader and the senders exist, so that the count at the end must return to
    // exactly this number.
    const int descriptorsBefore = test_support::openDescriptorCount();
    {
        GenericMulticastStreamReader reader(cameraUrl());
        {
            // This sender lives only in the inner block: it is gone before the second one starts,
            // so the two streams never mix on the group.
            BackgroundSender sender(kGroup, kPort, test_support::readFile(first));
            ASSERT_TRUE(reader.open());
            reader.setAudioEnabled(true);
            EXPECT_FALSE(readUntilFailure(reader).empty());
        }
        BackgroundSender sender(kGroup, kPort, test_support::readFile(second), repeatedThrice());
        ASSERT_TRUE(reader.open());
        // The new layout has no audio: nothing of the first opening carries over.
        EXPECT_EQ(reader.audioFormat().codec, ulocip::CODEC_NONE);
        const auto packets = readUntilFailure(reader);
        ASSERT_FALSE(packets.empty());
        for (const Delivered& packet : packets) {
            EXPECT_EQ(packet.type, ulocip::DATA_PACKET_VIDEO);
            EXPECT_EQ(packet.channel, 0u);
        }
        // A read that ended doesn't leave the group; the membership lasts as long as the reader is
        // open, and only its destruction, checked below, ends it.
        EXPECT_TRUE(test_support::groupJoined(kGroup));
    }
    EXPECT_FALSE(test_support::groupJoined(kGroup));
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
}

TEST_F(LiveStreamRawElementary, NoTimestampsMeansNoPacketsButTheCallStillEnds) {
    ASSERT_TRUE(sendAndOpen(test_support::rawH264Stream()));
    int result = 0;
    // The packets of a raw elementary stream carry no timestamps and are refused, so one call may
    // read through the whole stream before it answers.
    EXPECT_TRUE(readUntilFailure(reader, &result).empty());
    EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
}

TEST_F(LiveStreamRawElementary, InterruptAnswersWhilePacketsAreRefused) {
    ASSERT_TRUE(sendAndOpen(test_support::rawH264Stream(), repeated(100, 1000)));
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.interrupt();
    });
    ulocip::MediaDataPacket* packet = nullptr;
    // No packet is ever accepted, so this single call keeps reading on its own. It must notice the
    // interrupt between refused packets, as it has no delivery to return with.
    EXPECT_EQ(reader.getNextData(&packet), ulocip::RESULT_INTERRUPTED);
    interrupter.join();
    EXPECT_EQ(packet, nullptr);
}

// The host may hold packets and drop them on a thread of its own while the reader goes on
// taking new payloads from the same allocator.
TEST_F(LiveStreamPackets, PayloadsStayIntactUntilReleasedOnAnotherThread) {
    ASSERT_TRUE(sendAndOpen(test_support::h264AacStream(), repeated(4)));
    reader.setAudioEnabled(true);

    // Keeps a copy of the bytes as they were at delivery, to compare with the packet's own memory
    // just before its release.
    struct Held {
        ulocip::MediaDataPacket* packet;
        std::vector<std::uint8_t> payloadAtDelivery;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Held> held;
    // The mutex guards this flag and the queue. The two counters below are changed only by the
    // releasing thread and read after it is joined, so they need no lock.
    bool reading = true;
    int corrupted = 0;
    int released = 0;
    std::thread releaser([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Wakes for a ninth packet or for the end of reading. The condition is checked under
            // the lock, so a wake-up without cause does no harm.
            changed.wait(lock, [&] { return held.size() > 8 || !reading; });
            if (held.empty() && !reading) {
                return;
            }
            // Keeps the newest few a while longer, as a host that queues frames would.
            while (held.size() > (reading ? 8u : 0u)) {
                Held oldest = std::move(held.front());
                held.pop_front();
                // The comparison and the release run without the lock, so the reader can take new
                // payloads at the same moment. Holding the lock here would remove the overlap this
                // test is about.
                lock.unlock();
                const auto* data = static_cast<const std::uint8_t*>(oldest.packet->data());
                corrupted += !std::equal(oldest.payloadAtDelivery.begin(),
                                         oldest.payloadAtDelivery.end(), data);
                oldest.packet->releaseRef();
                ++released;
                lock.lock();
            }
        }
    });
    int delivered = 0;
    for (int i = 0; i < 100000; ++i) {
        ulocip::MediaDataPacket* packet = nullptr;
        if (reader.getNextData(&packet) != ulocip::RESULT_OK) {
            break;
        }
        const auto* data = static_cast<const std::uint8_t*>(packet->data());
        // The copy is made before the packet is queued. After the push the other thread may
        // release it at any time, so it must not be touched here again.
        Held entry{packet, std::vector<std::uint8_t>(data, data + packet->dataSize())};
        {
            const std::lock_guard<std::mutex> lock(mutex);
            held.push_back(std::move(entry));
        }
        ++delivered;
        changed.notify_one();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Changed under the mutex so that the releasing thread can't miss it between checking its
        // condition and going to sleep, which would leave the join waiting forever.
        reading = false;
    }
    changed.notify_one();
    releaser.join();
    // Makes sure that enough packets went through for the two threads to have really overlapped.
    EXPECT_GT(delivered, 400);
    EXPECT_EQ(released, delivered);
    EXPECT_EQ(corrupted, 0);
}

class LiveStreamForeignDatagrams : public LiveStreamFixture {};

// A stream sent by unicast to the machine's own address, on the camera's port, is no
// camera's stream: only the group's datagrams are.
TEST_F(LiveStreamForeignDatagrams, AStreamSentByUnicastToThePortOpensNothing) {
    const std::string path = test_support::videoOnlyStream();
    ASSERT_FALSE(path.empty());
    // Sends for as long as the object lives, so there is data on the port during the whole attempt
    // to open.
    BackgroundSender unicast("127.0.0.1", kPort, test_support::readFile(path),
                             BackgroundSender::untilStopped());
    EXPECT_FALSE(reader.open());
    // Rules out the trivial reason for the failed open, a sender that could not send.
    EXPECT_FALSE(unicast.failed());
}

// Noise sent to the port beside the stream leaves the stream untouched, byte for byte.
TEST_F(LiveStreamForeignDatagrams, UnicastNoiseToThePortLeavesTheStreamWhole) {
    const std::string path = test_support::videoOnlyStream();
    ASSERT_FALSE(path.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    // Atomic because the main thread clears it while the noise thread reads it without a lock.
    std::atomic<bool> reading{true};
    std::thread noise([&reading] {
        test_support::MulticastSender unicast("127.0.0.1", kPort);
        // The fixed seed makes the same noise on each run, so a failure can be repeated.
        std::mt19937 generator(9);
        // 2000 datagrams a second, for a minute at most.
        for (int i = 0; i < 120000 && reading; ++i) {
            unicast.send(test_support::randomBytes(generator, 64));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    ASSERT_TRUE(sendAndOpen(path, repeated(1, 1000)));
    const auto packets = readUntilFailure(reader);
    reading = false;
    noise.join();
    std::int64_t bytes = 0;
    for (const Delivered& packet : packets) {
        bytes += std::int64_t(packet.payload.size());
    }
    // Packet count and byte total are both needed: noise inside a frame could leave the count as
    // it is and still change the bytes.
    EXPECT_EQ(int(packets.size()), file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(bytes, file.bytesPerStream.at(0));
}

// Datagrams larger than the reader's 32768-byte I/O buffer lose nothing.
TEST_F(LiveStreamPackets, DatagramsOfSixtyFourKilobytesDeliverEveryFrame) {
    const std::string path = test_support::h264AacStream();
    ASSERT_FALSE(path.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    BackgroundSender::Options options = repeated(1, 2000);
    // About twice the I/O buffer, yet below 65507 bytes, the largest payload a UDP datagram can
    // carry over IPv4.
    options.datagramSize = 65424;
    ASSERT_TRUE(sendAndOpen(path, options));
    reader.setAudioEnabled(true);
    const auto packets = readUntilFailure(reader);
    EXPECT_EQ(packetsOfType(packets, ulocip::DATA_PACKET_VIDEO),
              file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(packetsOfType(packets, ulocip::DATA_PACKET_AUDIO),
              file.packetsPerMediaType.at(AVMEDIA_TYPE_AUDIO));
}

// Without room for the I/O buffer the open fails and leaves nothing: no context to read,
// no socket, no membership.
TEST(LiveStreamOpen, AFailedBufferAllocationLeavesNothingBehind) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const int descriptorsBefore = test_support::openDescriptorCount();
    {
        GenericMulticastStreamReader reader(cameraUrl());
        // One byte less than the I/O buffer needs, so that this allocation fails while smaller
        // ones still succeed. The limit holds for the whole process, not just for this reader.
        av_max_alloc(GenericMulticastStreamReader::kAvioBufferSize - 1);
        const bool opened = reader.open();
        // Lifted before any check runs, so that neither the checks nor later tests work under the
        // limit. INT_MAX is FFmpeg's own default.
        av_max_alloc(INT_MAX);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(test_support::groupJoined(kGroup));
        // Checked while the reader is still alive, so the cleaning up must be done by the failed
        // open itself; the check after the block covers the destructor.
        EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
        ulocip::MediaDataPacket* packet = nullptr;
        EXPECT_EQ(reader.getNextData(&packet), ulocip::RESULT_READ_FAILED);
        EXPECT_EQ(packet, nullptr);
    }
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
}

// Every way an open can fail leaves nothing that holds the network: no membership, no
// socket, while the camera goes on sending; and the next call still says how it failed.
enum class OpenExit { Silence, Noise, InterruptWhileSending, InterruptOnSilence };

struct FailedOpenCase {
    const char* name;
    OpenExit exit;
    // What getNextData must answer after the failed open: an interrupt has to stay visible, while
    // silence and noise look like a failed read.
    int nextAnswer;
};

void PrintTo(const FailedOpenCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedOpen : public LiveStreamFixture, public testing::WithParamInterface<FailedOpenCase> {};

TEST_P(FailedOpen, KeepsNoSocketOrMembership) {
    const OpenExit exit = GetParam().exit;
    // Slow enough that the open is still analysing the stream when the interrupt comes.
    if (exit == OpenExit::InterruptWhileSending) {
        BackgroundSender::Options slowly = repeated(1, 100000);
        slowly.waitForMember = false;  // its socket is there before the count
        // Only sends; the open comes later on this thread, once the helper threads are running.
        ASSERT_TRUE(send(test_support::h264AacStream(), slowly));
    }
    // Taken after the sender's socket exists, so that socket is in both counts and cancels out.
    const int descriptorsBefore = test_support::openDescriptorCount();
    std::atomic<bool> opening{true};
    // Both threads start in every case and return at once where they have nothing to do, so the
    // joins below need no conditions.
    std::thread network([&] {
        if (exit == OpenExit::Noise) {
            // Bytes that no demuxer makes a stream of, until the open has given up.
            test_support::MulticastSender noise(kGroup, kPort);
            std::mt19937 random(7);
            std::vector<std::uint8_t> datagram(1316);
            // The flag normally ends the loop. The count bounds it at 4000 pauses of 2 ms, at
            // least 8 seconds, should the open never return.
            for (int i = 0; i < 4000 && opening; ++i) {
                std::generate(datagram.begin(), datagram.end(), [&] { return random() & 0xff; });
                noise.send(datagram);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    std::thread interrupter([&] {
        if (exit == OpenExit::InterruptWhileSending || exit == OpenExit::InterruptOnSilence) {
            // Lets the open get under way first, so that the interrupt meets it at work.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            reader.interrupt();
        }
    });
    const bool opened = reader.open();
    // Must come before the join, or the noise thread would go on until its count runs out.
    opening = false;
    interrupter.join();
    // The noise sender's socket closes when its thread ends, so the descriptors can be compared
    // only after this join.
    network.join();
    EXPECT_FALSE(opened);
    // The reader still exists, so nothing but the failed open itself can have left the group.
    EXPECT_EQ(test_support::membershipCount(kGroup), 0);
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
    ulocip::MediaDataPacket* packet = nullptr;
    // The interrupt outlives the open that it ended, so a host that only looks at the next read
    // still learns why there is no stream.
    EXPECT_EQ(reader.getNextData(&packet), GetParam().nextAnswer);
    EXPECT_EQ(packet, nullptr);
}

// The two interrupt cases differ in where the open is caught: while it analyses arriving data, or
// while it waits for a first datagram.
INSTANTIATE_TEST_SUITE_P(
    Exits, FailedOpen,
    testing::Values(FailedOpenCase{"Silence", OpenExit::Silence, ulocip::RESULT_READ_FAILED},
                    FailedOpenCase{"Noise", OpenExit::Noise, ulocip::RESULT_READ_FAILED},
                    FailedOpenCase{"InterruptWhileSending", OpenExit::InterruptWhileSending,
                                   ulocip::RESULT_INTERRUPTED},
                    FailedOpenCase{"InterruptOnSilence", OpenExit::InterruptOnSilence,
                                   ulocip::RESULT_INTERRUPTED}),
    [](const testing::TestParamInfo<FailedOpenCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
