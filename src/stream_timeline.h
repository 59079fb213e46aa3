#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

// One continuous, non-negative microsecond timeline for all the streams of one opening.
//
// A container stamps its packets with a counter of the stream's wrap bits (pts_wrap_bits)
// ticking in the stream's time base: 33 bits at 90 kHz in MPEG-TS, which wraps every 26.5
// hours. libavformat corrects one wrap, relative to a reference taken at the stream's first
// timestamp, and no more. This timeline unwraps every wrap, however many there are.
//
// Counters. Streams with the same time base and wrap bits share one counter, as all the
// streams of an MPEG-TS share its 90 kHz clock: each timestamp is placed relative to the
// counter's course, which the timestamps of all its streams move on, so interleaved audio
// and video stay in step through every wrap. A stream on a counter of its own (another time base or
// width) is unwrapped on its own, by the same rules.
//
// Unwrapping. A timestamp is taken as the value that is congruent to it modulo the
// counter's range and nearest to the course's last timestamp: a step back of less than
// half the range (a camera restarting its clock) is delivered as it is, a step back of more
// is the counter passing its wrap. Counters of more than kMaxWrappingBits bits never wrap
// within the 64-bit range: their timestamps are taken as they are.
//
// Start. A counter's first timestamp is taken as libavformat gives it, so that ordinary
// streams keep exactly the values of a plain rescale (av_rescale_q to microseconds, rounded
// to nearest, halves away from zero). When it is negative, as libavformat makes the first
// timestamps of a stream opened within 60 s before a wrap, it is shifted once by whole
// counter periods to the counter's own value in [0, range); the timestamps after it follow
// on from there. Any later timestamp that would fall below zero (a restart stepping back
// across the start) is shifted up by whole periods in the same way, so every frame keeps a
// timestamp.
//
// Course and jumps. The last timestamp a counter's course accepted is what the next ones
// are unwrapped against. A timestamp within kLargestSteadyStepMicroseconds of it, forward
// or back, moves the course on. One farther away (an encoder's glitch, a stranger's packet
// on the group, a camera restarting its clock) is a jump: it is delivered at its own value,
// unwrapped against the course, but the course stays where it was. The timestamps after a
// jump that lie nearer to it than to the course follow it, each unwrapped against the one
// before; once kConfirmingTimestamps in a row (the jump's first included, any stream of
// the counter, so that audio and video confirm each other) have followed it, it becomes the
// course. A timestamp nearer to the course than to the jump drops the jump. So a stray
// timestamp, or a few in a row, is one packet off and moves nothing; a real jump costs
// nothing either: every packet of it is delivered at once, at its own value, and only the
// reference for unwrapping waits for the confirmation. A stream that steps farther than
// the steady step from frame to frame (a clock running fast, a few frames a minute) is a
// chain of confirmed jumps, delivered the same way.
//
// Refusals. A timestamp is refused (nullopt, and nothing about it is remembered) when it is
// AV_NOPTS_VALUE, when its time base is not positive, when it is negative on a counter that
// does not wrap, or when its microsecond value would not fit in a signed 64-bit integer.
// No delivered value is negative.
//
// Threads and lifetime: a plain value used by one reader, on one thread at a time, like the
// reader's other per-opening state. reset() at each opening starts a new timeline.
class StreamTimeline {
public:
    static constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
    // Wider counters are taken as they are: a period of 2^63 ticks or more leaves no room
    // in a signed 64-bit timestamp for unwrapping.
    static constexpr int kMaxWrappingBits = 62;
    // Counters an opening has room for before it allocates: a timeline that reads costs no
    // allocation per packet, as the reader promises.
    static constexpr std::size_t kReservedCounters = 4;
    // Farther than this from the course, a timestamp is a jump. Wider than audio and video
    // lie apart in a multiplex and than a stream's frame steps, and as wide as a silence the
    // receiver waits out (5 s), so a steady stream never jumps.
    static constexpr std::int64_t kLargestSteadyStepMicroseconds = 5 * kMicrosecondsPerSecond;
    // Timestamps in a row that make a jump the course: more than one datagram of 1316 bytes
    // can start (seven TS packets, each a packet of its own), so that no single datagram
    // from anyone re-bases the timeline; about a tenth of a second of a stream with video
    // and audio, a third of one with video alone at 25 frames/s.
    static constexpr int kConfirmingTimestamps = 8;

    StreamTimeline() { m_counters.reserve(kReservedCounters); }

    // A packet's timestamp in its stream's time base (as av_read_frame gives it, dts or else
    // pts), with the stream's pts_wrap_bits, on the timeline in microseconds; nullopt when it
    // cannot be represented (the packet is then refused like one without a timestamp).
    std::optional<std::int64_t> toMicroseconds(std::int64_t timestamp, AVRational timeBase,
                                               int wrapBits);
    // A new opening starts a new timeline.
    void reset();

private:
    // A jump off the course, awaiting confirmation.
    struct Jump {
        std::int64_t lastTimestamp;  // unwrapped, in the time base
        int timestamps;              // that followed it so far, its first included
    };

    struct Counter {
        AVRational timeBase;
        int wrapBits;
        std::int64_t largestSteadyStep;  // kLargestSteadyStepMicroseconds in the time base
        std::int64_t lastTimestamp;      // the course's last, unwrapped, in the time base
        std::optional<Jump> jump;
    };

    // Where a timestamp goes: its unwrapped value and what it does to the course.
    enum class Course { kMovesOn, kFollowsTheJump, kJumps };
    struct Placement {
        std::int64_t unwrapped;
        Course course;
    };

    Counter* findCounter(AVRational timeBase, int wrapBits);
    static std::int64_t firstOnCounter(std::int64_t timestamp, int wrapBits);
    static std::optional<Placement> place(const Counter& counter, std::int64_t timestamp);
    static void settle(Counter* counter, const Placement& placement);

    // One entry per counter seen in this opening: one or two in practice.
    std::vector<Counter> m_counters;
};
