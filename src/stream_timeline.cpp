#include "stream_timeline.h"

#include <limits>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace {

// Holds a 64-bit timestamp times a 32-bit numerator times 10^6 (below 2^114) exactly.
__extension__ using WideProduct = __int128;

bool wraps(int wrapBits) {
    return wrapBits > 0 && wrapBits <= StreamTimeline::kMaxWrappingBits;
}

std::uint64_t rangeMask(int wrapBits) {
    return (std::uint64_t{1} << wrapBits) - 1;
}

// The counter's own value of a timestamp: the residue modulo its range, in [0, range).
std::int64_t counterValue(std::int64_t timestamp, int wrapBits) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(timestamp) & rangeMask(wrapBits));
}

// The step from the last timestamp to the next modulo the counter's range, within
// (-range / 2, range / 2]: a step back of exactly half the range counts as a wrap forward.
std::int64_t stepModuloRange(std::int64_t last, std::int64_t next, int wrapBits) {
    const std::uint64_t mask = rangeMask(wrapBits);
    const std::uint64_t forward =
        (static_cast<std::uint64_t>(next) - static_cast<std::uint64_t>(last)) & mask;
    const std::uint64_t halfRange = (mask >> 1) + 1;
    if (forward > halfRange) {
        return -static_cast<std::int64_t>(mask - forward + 1);
    }
    return static_cast<std::int64_t>(forward);
}

// av_rescale_q to microseconds for a non-negative timestamp (rounded to nearest, halves
// up), or nullopt where av_rescale_q would overflow into its INT64_MIN.
std::int64_t magnitude(std::int64_t step) {
    return step < 0 ? -step : step;
}

std::optional<std::int64_t> rescaleToMicroseconds(std::int64_t timestamp, AVRational timeBase) {
    const WideProduct scaled =
        WideProduct{timestamp} * timeBase.num * StreamTimeline::kMicrosecondsPerSecond;
    const WideProduct rounded = (scaled + timeBase.den / 2) / timeBase.den;
    if (rounded > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(rounded);
}

// The steady step of a counter in its own time base (rounded to nearest).
std::int64_t steadyStepIn(AVRational timeBase) {
    return av_rescale_q(StreamTimeline::kLargestSteadyStepMicroseconds,
                        {1, static_cast<int>(StreamTimeline::kMicrosecondsPerSecond)}, timeBase);
}

}  // namespace

std::optional<std::int64_t> StreamTimeline::toMicroseconds(std::int64_t timestamp,
                                                           AVRational timeBase, int wrapBits) {
    if (timestamp == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) {
        return std::nullopt;
    }
    if (!wraps(wrapBits)) {
        return timestamp >= 0 ? rescaleToMicroseconds(timestamp, timeBase) : std::nullopt;
    }
    Counter* counter = findCounter(timeBase, wrapBits);
    if (!counter) {
        const std::int64_t first = firstOnCounter(timestamp, wrapBits);
        const std::optional<std::int64_t> microseconds = rescaleToMicroseconds(first, timeBase);
        if (microseconds) {
            m_counters.push_back({timeBase, wrapBits, steadyStepIn(timeBase), first, std::nullopt});
        }
        return microseconds;
    }
    const std::optional<Placement> placement = place(*counter, timestamp);
    if (!placement) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> microseconds =
        rescaleToMicroseconds(placement->unwrapped, timeBase);
    if (microseconds) {
        settle(counter, *placement);
    }
    return microseconds;
}

void StreamTimeline::reset() {
    m_counters.clear();
}

StreamTimeline::Counter* StreamTimeline::findCounter(AVRational timeBase, int wrapBits) {
    for (Counter& counter : m_counters) {
        if (counter.wrapBits == wrapBits && counter.timeBase.num == timeBase.num &&
            counter.timeBase.den == timeBase.den) {
            return &counter;
        }
    }
    return nullptr;
}

// Below zero the value moves up by whole periods: to the counter's own value.
std::int64_t StreamTimeline::firstOnCounter(std::int64_t timestamp, int wrapBits) {
    return timestamp >= 0 ? timestamp : counterValue(timestamp, wrapBits);
}

std::optional<StreamTimeline::Placement> StreamTimeline::place(const Counter& counter,
                                                               std::int64_t timestamp) {
    const std::int64_t fromCourse =
        stepModuloRange(counter.lastTimestamp, timestamp, counter.wrapBits);
    std::int64_t reference = counter.lastTimestamp;
    std::int64_t step = fromCourse;
    Course course =
        magnitude(fromCourse) <= counter.largestSteadyStep ? Course::kMovesOn : Course::kJumps;
    if (counter.jump) {
        const std::int64_t fromJump =
            stepModuloRange(counter.jump->lastTimestamp, timestamp, counter.wrapBits);
        if (magnitude(fromJump) < magnitude(fromCourse)) {
            reference = counter.jump->lastTimestamp;
            step = fromJump;
            course = Course::kFollowsTheJump;
        }
    }
    std::int64_t unwrapped = 0;
    if (__builtin_add_overflow(reference, step, &unwrapped)) {
        return std::nullopt;
    }
    return Placement{firstOnCounter(unwrapped, counter.wrapBits), course};
}

void StreamTimeline::settle(Counter* counter, const Placement& placement) {
    switch (placement.course) {
        case Course::kMovesOn:
            counter->lastTimestamp = placement.unwrapped;
            counter->jump.reset();
            return;
        case Course::kJumps:
            counter->jump = Jump{placement.unwrapped, 1};
            break;
        case Course::kFollowsTheJump:
            counter->jump->lastTimestamp = placement.unwrapped;
            ++counter->jump->timestamps;
            break;
    }
    if (counter->jump->timestamps >= kConfirmingTimestamps) {
        counter->lastTimestamp = counter->jump->lastTimestamp;
        counter->jump.reset();
    }
}
