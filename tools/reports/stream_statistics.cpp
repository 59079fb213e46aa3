/*
 * Gathers packet counts, byte totals and timestamp steps per channel, and reduces the steps to
 * mean, median, gap and backward counts on request. add() fills one map under the mutex;
 * snapshot() copies just the counters, while summaries() also works through the stored steps,
 * whose number grows with the packets. Both return copies, so later packets don't change what a
 * caller holds.
 */
#include "reports/stream_statistics.h"

#include <algorithm>
#include <numeric>

#include "recording/timestamp_arithmetic.h"

namespace plugin_host {

namespace {

// Steps longer than this many medians count as gaps.
constexpr double kGapFactor = 3.0;

// Mean, median, gaps and backward steps of the timestamp steps.
ChannelSummary summarizeSteps(const ChannelCounters& counters, std::vector<std::int64_t> steps) {
    ChannelSummary summary;
    summary.counters = counters;
    // An empty list would divide by zero in the mean and dereference the end iterator at the
    // median.
    if (steps.empty()) {
        return summary;
    }
    // Summed as doubles: the steps of a stream at the ends of the range overflow any integer.
    summary.meanIntervalUs =
        std::accumulate(steps.begin(), steps.end(), 0.0) / static_cast<double>(steps.size());
    summary.timestampBackwards =
        std::count_if(steps.begin(), steps.end(), [](std::int64_t step) { return step < 0; });
    // The steps arrived by value, so nth_element may reorder them. An even count takes the upper
    // middle one: steps of 40, 40, 40 and 200 give a median of 40, a limit of 120 and one gap.
    auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    summary.medianIntervalUs = static_cast<double>(*middle);
    // With a median of 0 every forward step would count as a gap.
    if (summary.medianIntervalUs > 0) {
        const double limit = kGapFactor * summary.medianIntervalUs;
        summary.timestampGaps =
            std::count_if(steps.begin(), steps.end(),
                          [limit](std::int64_t step) { return static_cast<double>(step) > limit; });
    }
    return summary;
}

}  // namespace

long long StreamStatistics::add(const PacketInfo& packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_totalPackets;
    Channel& channel = m_channels[packet.channel];
    ChannelCounters& counters = channel.counters;
    // The first packet has no predecessor and so adds no step; this test must come before the
    // count and the last timestamp are updated below.
    if (counters.packets == 0) {
        counters.channel = packet.channel;
        counters.firstTimestampUs = packet.timestampUs;
    } else {
        channel.steps.push_back(saturatingDifference(packet.timestampUs, counters.lastTimestampUs));
    }
    counters.type = packet.type;
    counters.codec = packet.codec;
    ++counters.packets;
    counters.bytes += packet.size;
    counters.lastTimestampUs = packet.timestampUs;
    if (packet.flags & ulocip::PACKET_FLAG_KEY) {
        ++counters.keyPackets;
        // -1 means no key packet yet, so the first one sets no interval. Keys at packets 1 and 31
        // have 29 packets between them, and 29 + 1 gives 30.
        if (counters.packetsSinceKey >= 0) {
            counters.keyInterval = counters.packetsSinceKey + 1;
        }
        counters.packetsSinceKey = 0;
    } else if (counters.packetsSinceKey >= 0) {
        ++counters.packetsSinceKey;
    }
    return m_totalPackets;
}

long long StreamStatistics::totalPackets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_totalPackets;
}

std::vector<ChannelCounters> StreamStatistics::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ChannelCounters> counters;
    counters.reserve(m_channels.size());
    for (const auto& entry : m_channels) {
        counters.push_back(entry.second.counters);
    }
    return counters;
}

std::vector<ChannelSummary> StreamStatistics::summaries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ChannelSummary> summaries;
    summaries.reserve(m_channels.size());
    for (const auto& entry : m_channels) {
        summaries.push_back(summarizeSteps(entry.second.counters, entry.second.steps));
    }
    return summaries;
}

}  // namespace plugin_host
