// Cameras whose clocks misbehave, read end to end through the plug-in over multicast: a
// stray timestamp (an encoder's glitch, a stranger's packet on the group, the counter's top
// value) is at most one packet off and moves nothing after it; a real step of the clock is
// followed from its first packet on, with no packet lost or held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "background_sender.h"
#include "fast_clock_streams.h"
#include "fault_support.h"
#include "ffmpeg_deleters.h"
#include "multicast_sender.h"
#include "network_namespace.h"
#include "packet_reading.h"
#include "test_streams.h"
#include "ts_timestamp_edits.h"

namespace faults {
namespace {

using test_support::kTsTicksPerSecond;
using test_support::kTsTimestampRange;
using test_support::PesKind;
using test_support::TsBytes;
using Datagrams = std::vector<std::vector<std::uint8_t>>;
using Timestamps = std::map<ulocip::DataPacketType, std::vector<std::int64_t>>;

constexpr std::int64_t kTicksPerHour = 3600 * kTsTicksPerSecond;
constexpr std::int64_t kCameraAtOneHour = kTicksPerHour;
constexpr AVRational k90kHz = {1, 90000};
constexpr AVRational kMicroseconds = {1, 1000000};
constexpr int kMostPacketsRead = 5000;
// Datagrams a busy machine may drop although the sender paces them.
constexpr int kMostPacketsLost = 3;

// Each packet's timestamp as libavformat reads it from the file, in ticks, by type, in the
// file's order.
struct DemuxedPacket {
    ulocip::DataPacketType type;
    std::int64_t ticks;
};

std::vector<DemuxedPacket> demuxFile(const std::string& path) {
    std::vector<DemuxedPacket> packets;
    AVFormatContext* rawContext = nullptr;
    if (avformat_open_input(&rawContext, path.c_str(), nullptr, nullptr) < 0) {
        return packets;
    }
    // Takes ownership after the open has succeeded; on failure avformat_open_input has already
    // freed the context, so the return above has nothing to release.
    ffmpeg::InputContextPointer context(rawContext);
    ffmpeg::PacketPointer packet(av_packet_alloc());
    if (avformat_find_stream_info(rawContext, nullptr) < 0) {
        return packets;
    }
    while (av_read_frame(rawContext, packet.get()) >= 0) {
        const AVMediaType type = rawContext->streams[packet->stream_index]->codecpar->codec_type;
        // What is not video counts as audio, so the stream must carry just these two kinds. The
        // DTS is preferred, and the PTS stands in where a packet has none.
        packets.push_back(
            {type == AVMEDIA_TYPE_VIDEO ? ulocip::DATA_PACKET_VIDEO : ulocip::DATA_PACKET_AUDIO,
             packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts});
        av_packet_unref(packet.get());
    }
    return packets;
}

// Goes through a file because demuxFile opens a path. The process id in its name keeps test
// processes running side by side apart, and the file is removed before the return, so calls in one
// process can reuse the name one after another.
std::vector<DemuxedPacket> demux(const TsBytes& bytes) {
    const std::string path =
        test_support::binaryDir() + "/test-streams/outlier-" + std::to_string(::getpid()) + ".ts";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return {};
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    std::vector<DemuxedPacket> packets;
    if (written) {
        packets = demuxFile(path);
    }
    std::remove(path.c_str());
    return packets;
}

// The shortest way round the 33-bit counter, from -2^32 up to but not including 2^32. From 2^33 -
// 10 to 5 the masked difference is 15, a step ahead; a masked difference of 2^33 - 15 comes out as
// -15.
std::int64_t stepModuloRange(std::int64_t from, std::int64_t to) {
    const std::int64_t step = (to - from) & (kTsTimestampRange - 1);
    return step >= kTsTimestampRange / 2 ? step - kTsTimestampRange : step;
}

// What the host must see: the camera's timestamps, moved where the edit moved its clock for
// good; a stray is expected at its place on the camera's course.
Timestamps expectedTimeline(const std::vector<DemuxedPacket>& camera,
                            const std::vector<DemuxedPacket>& edited, bool clockStepped) {
    Timestamps expected;
    // Pairs the two lists by position, which holds as long as the edit neither adds nor drops a
    // packet; past the end of the edited list the step is 0. For a stray the edited list is not
    // looked at, so its place on the unedited course stays expected.
    for (std::size_t index = 0; index < camera.size(); ++index) {
        const std::int64_t step = clockStepped && index < edited.size()
                                      ? stepModuloRange(camera[index].ticks, edited[index].ticks)
                                      : 0;
        expected[camera[index].type].push_back(
            av_rescale_q(camera[index].ticks + step, k90kHz, kMicroseconds));
    }
    return expected;
}

// Collects the timestamps by packet type in the order of delivery. The sender is declared first
// and so outlives the camera and the reader. Without a reader the result is empty, which the test
// notices as a missing type.
Timestamps receive(const HostPlugin& plugin, Datagrams datagrams) {
    Timestamps delivered;
    test_support::BackgroundSender sender(kGroup, kPort, std::move(datagrams));
    HostCamera camera(plugin, cameraUrl(kGroup), /*audio=*/true);
    plugin_host::InterfaceRef<ulocip::StreamReader> reader(camera.openLiveStream());
    if (reader) {
        test_support::readEachPacket(
            *reader.get(), kMostPacketsRead, [&delivered](const ulocip::MediaDataPacket& packet) {
                delivered[packet.type()].push_back(static_cast<std::int64_t>(packet.timestamp()));
            });
    }
    return delivered;
}

// The timestamps of one list missing from the other, as multisets.
std::vector<std::int64_t> missingFrom(std::vector<std::int64_t> from,
                                      std::vector<std::int64_t> timestamps) {
    // std::set_difference needs both lists sorted. They are copies, so the caller's order survives
    // for its look at the last packet.
    std::sort(from.begin(), from.end());
    std::sort(timestamps.begin(), timestamps.end());
    std::vector<std::int64_t> missing;
    std::set_difference(timestamps.begin(), timestamps.end(), from.begin(), from.end(),
                        std::back_inserter(missing));
    return missing;
}

struct ClockCase {
    const char* name;
    std::int64_t clockStart;  // in ticks
    // Edits the camera's stream as sent, datagram by datagram; false when it found nothing.
    bool (*edit)(const TsBytes& camera, Datagrams* sent);
    // The edit steps the camera's clock for good rather than sending a stray.
    bool clockStepped;
    // Packets that may be delivered off the camera's course, or not at all.
    int strays;
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const ClockCase& clock, std::ostream* out) {
    *out << clock.name;
}

bool stampedOnce(const TsBytes& camera, Datagrams* sent, PesKind kind, std::int64_t at,
                 std::int64_t timestamp) {
    TsBytes edited = camera;
    const bool stamped = test_support::stampOnePes(&edited, kind, at, timestamp);
    *sent = test_support::datagramsOf(edited);
    return stamped;
}

// The step begins 5 s after the one-hour mark, so it suits cases whose clock starts at
// kCameraAtOneHour, where it falls halfway through the ten seconds.
bool clockStepped(const TsBytes& camera, Datagrams* sent, std::int64_t offset) {
    TsBytes edited = camera;
    const bool stepped =
        test_support::stepClock(&edited, kCameraAtOneHour + 5 * kTsTicksPerSecond, offset);
    *sent = test_support::datagramsOf(edited);
    return stepped;
}

class CameraClock : public testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        av_log_set_level(AV_LOG_FATAL);  // the timestamps are wrong on purpose
        ASSERT_TRUE(m_plugin.loaded());
    }

    HostPlugin m_plugin;
};

TEST_P(CameraClock, DeliversEveryPacketOnTheCamerasCourse) {
    const ClockCase& clock = GetParam();
    const std::string path = test_support::tenSecondTsStream(clock.clockStart);
    ASSERT_FALSE(path.empty());
    const TsBytes camera = test_support::readFile(path);
    Datagrams sent;
    ASSERT_TRUE(clock.edit(camera, &sent));
    TsBytes sentBytes;
    for (const auto& datagram : sent) {
        sentBytes.insert(sentBytes.end(), datagram.begin(), datagram.end());
    }
    const Timestamps expected =
        expectedTimeline(demux(camera), demux(sentBytes), clock.clockStepped);
    const Timestamps delivered = receive(m_plugin, sent);
    for (const ulocip::DataPacketType type :
         {ulocip::DATA_PACKET_VIDEO, ulocip::DATA_PACKET_AUDIO}) {
        SCOPED_TRACE(type == ulocip::DATA_PACKET_VIDEO ? "video" : "audio");
        // Stops here when a kind has not arrived, since at() below would throw.
        ASSERT_EQ(delivered.count(type), 1u);
        const std::vector<std::int64_t>& timeline = delivered.at(type);
        const std::vector<std::int64_t> offCourse = missingFrom(expected.at(type), timeline);
        // The message is evaluated just on failure, when more than clock.strays timestamps were
        // found, so front() has an element to return.
        EXPECT_LE(static_cast<int>(offCourse.size()), clock.strays)
            << "first off the camera's course: " << offCourse.front();
        // The other direction, expected timestamps that did not arrive. A stray may take the place
        // of one and the network may lose three: 4 for a stray, 3 for a step.
        EXPECT_LE(static_cast<int>(missingFrom(timeline, expected.at(type)).size()),
                  clock.strays + kMostPacketsLost);
    }
    // The checks above ignore order, so this one makes sure that the last video packet delivered
    // is the camera's last.
    EXPECT_EQ(delivered.at(ulocip::DATA_PACKET_VIDEO).back(),
              expected.at(ulocip::DATA_PACKET_VIDEO).back())
        << "the stream does not end on the camera's course";
}

INSTANTIATE_TEST_SUITE_P(
    Outliers, CameraClock,
    testing::Values(ClockCase{"AnEncoderGlitch20HoursAhead", kCameraAtOneHour,
                              [](const TsBytes& camera, Datagrams* sent) {
                                  const std::int64_t at = kCameraAtOneHour + 4 * kTsTicksPerSecond;
                                  // From 1 h 4 s to 21 h 4 s, still inside the counter's range of
                                  // about 26.5 h. That is more than half the range, so modulo 33
                                  // bits it looks like a step of about 6.5 h back.
                                  return stampedOnce(camera, sent, PesKind::kVideo, at,
                                                     at + 20 * kTicksPerHour);
                              },
                              false, 1},
                    // 5 s into the stream, no sources= to keep it out.
                    ClockCase{"AStrangersPesOneSecondBeforeTheClocksZero", 0,
                              [](const TsBytes& camera, Datagrams* sent) {
                                  // One second below the wrap, while the camera's clock runs up
                                  // from 0: as a plain number it is about 26.5 h ahead, modulo the
                                  // counter it is a few seconds behind.
                                  const TsBytes stranger = test_support::strangersPesStart(
                                      camera, kTsTimestampRange - kTsTicksPerSecond);
                                  *sent = test_support::datagramsOf(camera);
                                  // Goes in as a datagram of its own, so the camera's packets are
                                  // all still sent.
                                  sent->insert(sent->begin() + static_cast<long>(sent->size() / 2),
                                               stranger);
                                  return !stranger.empty();
                              },
                              false, 1},
                    ClockCase{"AnAudioSpikeBeforeTheClocksZero", kCameraAtOneHour,
                              [](const TsBytes& camera, Datagrams* sent) {
                                  // One hour minus two is negative, so it is written modulo the
                                  // range as 8265934592 ticks, an hour below the wrap.
                                  return stampedOnce(camera, sent, PesKind::kAudio,
                                                     kCameraAtOneHour + 6 * kTsTicksPerSecond,
                                                     kCameraAtOneHour - 2 * kTicksPerHour);
                              },
                              false, 1},
                    ClockCase{"TheCountersTopValueOnce", kCameraAtOneHour,
                              [](const TsBytes& camera, Datagrams* sent) {
                                  return stampedOnce(camera, sent, PesKind::kVideo,
                                                     kCameraAtOneHour + 3 * kTsTicksPerSecond,
                                                     kTsTimestampRange - 1);
                              },
                              false, 1},
                    ClockCase{"AStepOf10SecondsAhead", kCameraAtOneHour,
                              [](const TsBytes& camera, Datagrams* sent) {
                                  // The old clock would have ended at about 1 h 10 s and the new
                                  // one goes on from about 1 h 15 s, so the two courses share no
                                  // timestamps and a packet left on the old one is noticed.
                                  return clockStepped(camera, sent, 10 * kTsTicksPerSecond);
                              },
                              true, 0},
                    ClockCase{"AStepOfOneHourAhead", kCameraAtOneHour,
                              [](const TsBytes& camera, Datagrams* sent) {
                                  return clockStepped(camera, sent, kTicksPerHour);
                              },
                              true, 0},
                    ClockCase{"AStepOf13HoursAhead", kCameraAtOneHour,
                              [](const TsBytes& camera, Datagrams* sent) {
                                  // 4212000000 ticks, just under half the range at 4294967296, so
                                  // stepModuloRange still reads it as a step ahead.
                                  return clockStepped(camera, sent, 13 * kTicksPerHour);
                              },
                              true, 0},
                    ClockCase{"ACameraRestartingItsClockAtZero", kCameraAtOneHour,
                              [](const TsBytes& camera, Datagrams* sent) {
                                  // Takes 1 h 5 s off, so the PTS that starts the step lands at
                                  // zero or just above; a moved DTS or PCR below 1 h 5 s wraps to
                                  // the top of the range.
                                  return clockStepped(camera, sent,
                                                      -kCameraAtOneHour - 5 * kTsTicksPerSecond);
                              },
                              true, 0}),
    [](const testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

}  // namespace
}  // namespace faults
