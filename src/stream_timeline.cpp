#include "stream_timeline.h"

#include <limits>

extern "C" {
#include <libavutil/avutil.h>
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
std::optional<std::int64_t> rescaleToMicroseconds(std::int64_t timestamp, AVRational timeBase) {
    const WideProduct scaled =
        WideProduct{timestamp} * timeBase.num * StreamTimeline::kMicrosecondsPerSecond;
    const WideProduct rounded = (scaled + timeBase.den / 2) / timeBase.den;
    if (rounded > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<std::int64_t> StreamTimeline::toMicroseconds(std::int64_t timestamp,
                                                           AVRational timeBase, int wrapBits) {
    if (timestamp == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) {
        return std::nullopt;
    }
    Counter* counter = wraps(wrapBits) ? findCounter(timeBase, wrapBits) : nullptr;
    const std::optional<std::int64_t> unwrapped = unwrap(counter, timestamp, wrapBits);
    if (!unwrapped) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> microseconds = rescaleToMicroseconds(*unwrapped, timeBase);
    if (!microseconds || !wraps(wrapBits)) {
        return microseconds;
    }
    if (counter) {
        counter->lastTimestamp = *unwrapped;
    } else {
        m_counters.push_back({timeBase, wrapBits, *unwrapped});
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

std::optional<std::int64_t> StreamTimeline::unwrap(const Counter* counter, std::int64_t timestamp,
                                                   int wrapBits) {
    if (!wraps(wrapBits)) {
        return timestamp >= 0 ? std::optional<std::int64_t>(timestamp) : std::nullopt;
    }
    std::int64_t unwrapped = timestamp;
    if (counter && __builtin_add_overflow(
                       counter->lastTimestamp,
                       stepModuloRange(counter->lastTimestamp, timestamp, wrapBits), &unwrapped)) {
        return std::nullopt;
    }
    // Below zero the value moves up by whole periods: to the counter's own value.
    return unwrapped >= 0 ? unwrapped : counterValue(unwrapped, wrapBits);
}
