// The timeline fed timestamps as libavformat hands them out: its one wrap correction is
// modelled below, so that counters can pass their wrap many times in a few steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "stream_timeline.h"

namespace {

constexpr AVRational k90kHz = {1, 90000};
constexpr AVRational kMilliseconds = {1, 1000};
constexpr AVRational kMicroseconds = {1, 1000000};
constexpr int kTsWrapBits = 33;
constexpr int kNoWrapBits = 64;
constexpr std::int64_t kTsRange = std::int64_t{1} << kTsWrapBits;
constexpr std::int64_t kTicksPerSecond = 90000;
constexpr std::int64_t kTicksPerHour = 3600 * kTicksPerSecond;
constexpr std::int64_t kVideoFrameTicks = 3003;
constexpr std::int64_t kAudioFrameTicks = 1920;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t plainRescale(std::int64_t timestamp, AVRational timeBase) {
    return av_rescale_q(timestamp, timeBase, kMicroseconds);
}

// libavformat's single wrap correction (wrap_timestamp and update_wrap_reference in its
// demux.c): a reference 60 s before the first timestamp; values below it gain one range,
// or, when the first timestamp lies within 60 s before the wrap, values at or above it
// lose one range. Streams of one program share the reference of its first packet.
class LibavformatWrapCorrection {
public:
    explicit LibavformatWrapCorrection(std::int64_t firstCounterValue)
        : m_reference(firstCounterValue - 60 * kTicksPerSecond),
          m_subtracts(firstCounterValue >= kTsRange - 60 * kTicksPerSecond) {}

    std::int64_t timestampOf(std::int64_t unwrapped) const {
        const std::int64_t counterValue = unwrapped & (kTsRange - 1);
        if (m_subtracts) {
            return counterValue >= m_reference ? counterValue - kTsRange : counterValue;
        }
        return counterValue < m_reference ? counterValue + kTsRange : counterValue;
    }

private:
    std::int64_t m_reference;
    bool m_subtracts;
};

struct OrdinaryCase {
    std::int64_t timestamp;
    AVRational timeBase;
    int wrapBits;
};

class OrdinaryTimestamps : public ::testing::TestWithParam<OrdinaryCase> {};

TEST_P(OrdinaryTimestamps, KeepThePlainRescaleToMicroseconds) {
    const OrdinaryCase& ordinary = GetParam();
    StreamTimeline timeline;
    EXPECT_EQ(timeline.toMicroseconds(ordinary.timestamp, ordinary.timeBase, ordinary.wrapBits),
              plainRescale(ordinary.timestamp, ordinary.timeBase));
}

INSTANTIATE_TEST_SUITE_P(
    StreamTimeline, OrdinaryTimestamps,
    ::testing::Values(
        OrdinaryCase{0, k90kHz, kTsWrapBits}, OrdinaryCase{1, k90kHz, kTsWrapBits},
        OrdinaryCase{45, k90kHz, kTsWrapBits}, OrdinaryCase{3003, k90kHz, kTsWrapBits},
        OrdinaryCase{90000, k90kHz, kTsWrapBits}, OrdinaryCase{kTsRange - 1, k90kHz, kTsWrapBits},
        OrdinaryCase{1, {1, 2000000}, kNoWrapBits},  // half a microsecond
        OrdinaryCase{3, {1, 2000000}, kNoWrapBits}, OrdinaryCase{1024, {1, 48000}, kTsWrapBits},
        OrdinaryCase{7, {1001, 30000}, kNoWrapBits}, OrdinaryCase{1000, kMilliseconds, kNoWrapBits},
        OrdinaryCase{std::int64_t{1} << 40, kMilliseconds, 32},
        OrdinaryCase{kInt64Max / 1000, kMilliseconds, kNoWrapBits},
        OrdinaryCase{kInt64Max / 1000 * 90, k90kHz, kNoWrapBits},
        OrdinaryCase{kInt64Max, kMicroseconds, kNoWrapBits}));

TEST(StreamTimeline, AnOrdinaryStreamKeepsThePlainRescaleFrameByFrame) {
    StreamTimeline timeline;
    for (std::int64_t timestamp = 0; timestamp < 10000 * kVideoFrameTicks;
         timestamp += kVideoFrameTicks) {
        ASSERT_EQ(timeline.toMicroseconds(timestamp, k90kHz, kTsWrapBits),
                  plainRescale(timestamp, k90kHz))
            << timestamp;
    }
}

struct RefusalCase {
    const char* name;
    std::int64_t timestamp;
    AVRational timeBase;
    int wrapBits;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) {
    *out << refusal.name;
}

class UnrepresentableTimestamps : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UnrepresentableTimestamps, AreRefusedAndLeaveTheTimelineAsItWas) {
    const RefusalCase& refusal = GetParam();
    StreamTimeline timeline;
    const std::int64_t before = 10 * kTicksPerSecond;
    ASSERT_TRUE(timeline.toMicroseconds(before, k90kHz, kTsWrapBits));
    EXPECT_EQ(timeline.toMicroseconds(refusal.timestamp, refusal.timeBase, refusal.wrapBits),
              std::nullopt);
    EXPECT_EQ(timeline.toMicroseconds(before + kVideoFrameTicks, k90kHz, kTsWrapBits),
              plainRescale(before + kVideoFrameTicks, k90kHz));
}

INSTANTIATE_TEST_SUITE_P(
    StreamTimeline, UnrepresentableTimestamps,
    ::testing::Values(
        RefusalCase{"no timestamp", AV_NOPTS_VALUE, k90kHz, kTsWrapBits},
        RefusalCase{"zero time base", 1, {0, 1}, kTsWrapBits},
        RefusalCase{"time base without denominator", 1, {1, 0}, kTsWrapBits},
        RefusalCase{"negative time base", 1, {-1, 90000}, kTsWrapBits},
        RefusalCase{"negative on a counter that does not wrap", -1, kMilliseconds, kNoWrapBits},
        RefusalCase{"one millisecond past the top", kInt64Max / 1000 + 1, kMilliseconds,
                    kNoWrapBits},
        RefusalCase{"top of the range at 90 kHz", kInt64Max, k90kHz, kNoWrapBits},
        RefusalCase{
            "top of a 62-bit counter in seconds", (std::int64_t{1} << 62) - 1, {1, 1}, 62}));

// A Matroska stream running into the top of the microsecond range: every value up to it is
// delivered, rising; every one past it is refused rather than wrapped or made a sentinel.
TEST(StreamTimeline, TimestampsRunningPastTheTopOfTheRangeAreRefused) {
    StreamTimeline timeline;
    const std::int64_t lastRepresentable = kInt64Max / 1000;
    std::int64_t previous = -1;
    for (std::int64_t timestamp = lastRepresentable - 1000; timestamp <= lastRepresentable + 1000;
         timestamp += 40) {
        const std::optional<std::int64_t> microseconds =
            timeline.toMicroseconds(timestamp, kMilliseconds, kNoWrapBits);
        if (timestamp <= lastRepresentable) {
            ASSERT_EQ(microseconds, timestamp * 1000);
            ASSERT_GT(*microseconds, previous);
            previous = *microseconds;
        } else {
            ASSERT_EQ(microseconds, std::nullopt) << timestamp;
        }
    }
}

struct StartCase {
    const char* name;
    std::int64_t firstCounterValue;
};

void PrintTo(const StartCase& start, std::ostream* out) {
    *out << start.name;
}

class CounterPassingItsWrap : public ::testing::TestWithParam<StartCase> {};

// Ten-second steps through four wraps: every value is the plain rescale of the counter
// unwrapped from its first value, which lies in [0, range), so nothing is negative.
TEST_P(CounterPassingItsWrap, StaysContinuousThroughEveryWrap) {
    const std::int64_t first = GetParam().firstCounterValue;
    const LibavformatWrapCorrection libavformat(first);
    const std::int64_t step = 10 * kTicksPerSecond;
    StreamTimeline timeline;
    for (std::int64_t unwrapped = first; unwrapped < first + 4 * kTsRange; unwrapped += step) {
        ASSERT_EQ(timeline.toMicroseconds(libavformat.timestampOf(unwrapped), k90kHz, kTsWrapBits),
                  plainRescale(unwrapped, k90kHz))
            << (unwrapped - first) / step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    StreamTimeline, CounterPassingItsWrap,
    ::testing::Values(StartCase{"at zero", 0}, StartCase{"after ten hours", 10 * kTicksPerHour},
                      StartCase{"two seconds before a wrap", kTsRange - 183600},
                      StartCase{"a frame before a wrap", kTsRange - kVideoFrameTicks},
                      StartCase{"59 s before a wrap", kTsRange - 59 * kTicksPerSecond},
                      StartCase{"61 s before a wrap", kTsRange - 61 * kTicksPerSecond},
                      StartCase{"a second after a wrap", kTicksPerSecond}));

TEST(StreamTimeline, AStreamOpenedJustBeforeAWrapStartsAtItsCounterValue) {
    const std::int64_t first = kTsRange - 183600;  // libavformat gives -2.04 s
    const LibavformatWrapCorrection libavformat(first);
    ASSERT_LT(libavformat.timestampOf(first), 0);
    StreamTimeline timeline;
    EXPECT_EQ(timeline.toMicroseconds(libavformat.timestampOf(first), k90kHz, kTsWrapBits),
              plainRescale(first, k90kHz));
}

struct JumpCase {
    const char* name;
    std::int64_t before;  // the counter's value, in ticks
    std::int64_t after;
    std::int64_t expectedAfter;  // unwrapped, in ticks
};

void PrintTo(const JumpCase& jump, std::ostream* out) {
    *out << jump.name;
}

class CounterJumps : public ::testing::TestWithParam<JumpCase> {};

TEST_P(CounterJumps, AreDeliveredAsTheyAreUnlessTheyWrapOrFallBelowZero) {
    const JumpCase& jump = GetParam();
    StreamTimeline timeline;
    ASSERT_EQ(timeline.toMicroseconds(jump.before, k90kHz, kTsWrapBits),
              plainRescale(jump.before, k90kHz));
    EXPECT_EQ(timeline.toMicroseconds(jump.after, k90kHz, kTsWrapBits),
              plainRescale(jump.expectedAfter, k90kHz));
    EXPECT_EQ(timeline.toMicroseconds(jump.after + kVideoFrameTicks, k90kHz, kTsWrapBits),
              plainRescale(jump.expectedAfter + kVideoFrameTicks, k90kHz));
}

INSTANTIATE_TEST_SUITE_P(
    StreamTimeline, CounterJumps,
    ::testing::Values(
        JumpCase{"a camera restarting its clock", 10 * kTicksPerHour, 0, 0},
        JumpCase{"a step back of just under half the range", kTsRange / 2 + 10, 11, 11},
        JumpCase{"a step back of half the range is a wrap", kTsRange / 2 + 10, 10, kTsRange + 10},
        JumpCase{"a step back of more than half the range is a wrap", 20 * kTicksPerHour,
                 kTicksPerHour, kTsRange + kTicksPerHour},
        JumpCase{"a step forward of several hours", kTicksPerHour, 9 * kTicksPerHour,
                 9 * kTicksPerHour},
        JumpCase{"a restart stepping back across the start moves up a range", 10 * kTicksPerSecond,
                 kTsRange - 5 * kTicksPerSecond, kTsRange - 5 * kTicksPerSecond}));

// A row of timestamps, each as the timeline must deliver it, in ticks, unwrapped: the
// timeline is fed each one's counter value as libavformat gives it.
class Sequence {
public:
    Sequence& frames(std::int64_t first, int count, std::int64_t step = kVideoFrameTicks) {
        for (int frame = 0; frame < count; ++frame) {
            m_timestamps.push_back(first + frame * step);
        }
        return *this;
    }
    Sequence& one(std::int64_t timestamp) { return frames(timestamp, 1); }
    // Video and audio of one clock, each on a course of its own, in turns.
    Sequence& videoAndAudio(std::int64_t videoFirst, std::int64_t audioFirst, int pairs) {
        for (int pair = 0; pair < pairs; ++pair) {
            m_timestamps.push_back(videoFirst + pair * kVideoFrameTicks);
            m_timestamps.push_back(audioFirst + pair * kVideoFrameTicks);
        }
        return *this;
    }
    std::vector<std::int64_t> timestamps() const { return m_timestamps; }

private:
    std::vector<std::int64_t> m_timestamps;
};

struct SequenceCase {
    const char* name;
    std::vector<std::int64_t> delivered;
};

void PrintTo(const SequenceCase& sequence, std::ostream* out) {
    *out << sequence.name;
}

class TimestampSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(TimestampSequences, AreDeliveredEachAtItsPlace) {
    const std::vector<std::int64_t>& delivered = GetParam().delivered;
    const LibavformatWrapCorrection libavformat(delivered.front() & (kTsRange - 1));
    StreamTimeline timeline;
    for (std::size_t index = 0; index < delivered.size(); ++index) {
        ASSERT_EQ(
            timeline.toMicroseconds(libavformat.timestampOf(delivered[index]), k90kHz, kTsWrapBits),
            plainRescale(delivered[index], k90kHz))
            << "timestamp " << index;
    }
}

constexpr std::int64_t kFrames = 50;
constexpr std::int64_t kFramesSpan = kFrames * kVideoFrameTicks;
constexpr int kConfirming = StreamTimeline::kConfirmingTimestamps;

// A camera's clock at 14 h stepping by a real jump, every timestamp after it delivered at
// once at its own value: the jump costs no packet and holds none back.
SequenceCase realJump(const char* name, std::int64_t step) {
    const std::int64_t before = 14 * kTicksPerHour;
    return {name, Sequence()
                      .frames(before, kFrames)
                      .frames(before + kFramesSpan + step, kFrames)
                      .timestamps()};
}

// An outlier is delivered at its own value, unwrapped against the course: 20 h ahead of a
// clock at 1 h is 21 h; one second before the clock's zero is the counter's own value,
// near its top. The course goes on after it as if it had not been there.
INSTANTIATE_TEST_SUITE_P(
    StreamTimeline, TimestampSequences,
    ::testing::Values(
        SequenceCase{"an outlier ahead", Sequence()
                                             .frames(kTicksPerHour, kFrames)
                                             .one(21 * kTicksPerHour + kFramesSpan)
                                             .frames(kTicksPerHour + kFramesSpan, kFrames)
                                             .timestamps()},
        SequenceCase{"an outlier behind the clock's zero",
                     Sequence()
                         .frames(0, 125)
                         .one(kTsRange - kTicksPerSecond)
                         .frames(125 * kVideoFrameTicks, kFrames)
                         .timestamps()},
        SequenceCase{"the counter's top value amid the stream",
                     Sequence()
                         .frames(kTicksPerHour, kFrames)
                         .one(kTsRange - 1)
                         .frames(kTicksPerHour + kFramesSpan, kFrames)
                         .timestamps()},
        SequenceCase{"two outliers in a row", Sequence()
                                                  .frames(kTicksPerHour, kFrames)
                                                  .frames(21 * kTicksPerHour, 2)
                                                  .frames(kTicksPerHour + kFramesSpan, kFrames)
                                                  .timestamps()},
        SequenceCase{"one short of the confirming outliers in a row",
                     Sequence()
                         .frames(kTicksPerHour, kFrames)
                         .frames(21 * kTicksPerHour, kConfirming - 1)
                         .frames(kTicksPerHour + kFramesSpan, kFrames)
                         .timestamps()},
        // Once the jump is the course, the old clock is 6.5 h ahead of it, not 20 h behind.
        SequenceCase{"a jump confirmed, then the old clock once",
                     Sequence()
                         .frames(kTicksPerHour, kFrames)
                         .frames(21 * kTicksPerHour, kConfirming)
                         .one(kTsRange + kTicksPerHour + kFramesSpan)
                         .frames(21 * kTicksPerHour + kConfirming * kVideoFrameTicks, kFrames)
                         .timestamps()},
        SequenceCase{
            "audio and video confirming a jump together, then the old clock once",
            Sequence()
                .videoAndAudio(kTicksPerHour, kTicksPerHour + 1000, kFrames)
                .videoAndAudio(21 * kTicksPerHour, 21 * kTicksPerHour + 1000, kConfirming / 2)
                .one(kTsRange + kTicksPerHour + kFramesSpan)
                .timestamps()},
        SequenceCase{"video jumping while audio keeps the clock",
                     Sequence()
                         .videoAndAudio(kTicksPerHour, kTicksPerHour + 1000, kFrames)
                         .videoAndAudio(21 * kTicksPerHour, kTicksPerHour + kFramesSpan, kFrames)
                         .videoAndAudio(kTicksPerHour + 2 * kFramesSpan,
                                        kTicksPerHour + 2 * kFramesSpan + 1000, kFrames)
                         .timestamps()},
        SequenceCase{"a restart just before the top, through the wrap",
                     Sequence()
                         .frames(10 * kTicksPerSecond, kFrames)
                         .frames(kTsRange - kTicksPerSecond / 5, kFrames)
                         .timestamps()},
        realJump("a real jump 10 s ahead", 10 * kTicksPerSecond),
        realJump("a real jump 10 s back", -10 * kTicksPerSecond),
        realJump("a real jump 1 h ahead", kTicksPerHour),
        realJump("a real jump 1 h back", -kTicksPerHour),
        realJump("a real jump 13 h ahead", 13 * kTicksPerHour),
        realJump("a real jump 13 h back", -13 * kTicksPerHour)));

// MPEG-TS audio and video on one 90 kHz counter, interleaved by decoding time, opened
// 1.5 s before a wrap with the audio 0.4 s ahead: both pass the wrap in step.
TEST(StreamTimeline, StreamsOnOneCounterPassAWrapInStep) {
    const std::int64_t videoFirst = kTsRange - 135000;
    const std::int64_t audioFirst = videoFirst + 36000;
    const LibavformatWrapCorrection libavformat(videoFirst);
    StreamTimeline timeline;
    std::int64_t video = videoFirst;
    std::int64_t audio = audioFirst;
    while (video < kTsRange + 10 * kTicksPerSecond) {
        std::int64_t& next = audio < video ? audio : video;
        const std::int64_t step = &next == &audio ? kAudioFrameTicks : kVideoFrameTicks;
        ASSERT_EQ(timeline.toMicroseconds(libavformat.timestampOf(next), k90kHz, kTsWrapBits),
                  plainRescale(next, k90kHz))
            << (&next == &audio ? "audio " : "video ") << next - videoFirst;
        next += step;
    }
}

// A second counter (FLV-like: milliseconds, 32 bits) beside a wrapping 90 kHz counter:
// each is unwrapped on its own, and the ordinary one keeps its plain values.
TEST(StreamTimeline, StreamsOnDifferentCountersAreUnwrappedEachOnItsOwn) {
    const std::int64_t videoFirst = kTsRange - 20 * kTicksPerSecond;
    StreamTimeline timeline;
    for (std::int64_t second = 0; second < 60; ++second) {
        const std::int64_t video = videoFirst + second * kTicksPerSecond;
        ASSERT_EQ(timeline.toMicroseconds(video & (kTsRange - 1), k90kHz, kTsWrapBits),
                  plainRescale(video, k90kHz));
        ASSERT_EQ(timeline.toMicroseconds(second * 1000, kMilliseconds, 32),
                  second * StreamTimeline::kMicrosecondsPerSecond);
    }
}

TEST(StreamTimeline, ResetStartsANewTimeline) {
    StreamTimeline timeline;
    ASSERT_TRUE(timeline.toMicroseconds(kTsRange - kTicksPerSecond, k90kHz, kTsWrapBits));
    ASSERT_EQ(timeline.toMicroseconds(kTicksPerSecond, k90kHz, kTsWrapBits),
              plainRescale(kTsRange + kTicksPerSecond, k90kHz));
    timeline.reset();
    EXPECT_EQ(timeline.toMicroseconds(2 * kTicksPerSecond, k90kHz, kTsWrapBits),
              plainRescale(2 * kTicksPerSecond, k90kHz));
}

}  // namespace
