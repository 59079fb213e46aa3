#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "plugin_api.h"

namespace plugin_host {

// What the host program notes of each packet it receives.
struct PacketInfo {
    unsigned channel = 0;
    ulocip::DataPacketType type = ulocip::DATA_PACKET_OTHER;
    ulocip::CompressionType codec = ulocip::CODEC_NONE;
    std::int64_t timestampUs = 0;
    std::uint64_t size = 0;
    unsigned flags = 0;
    int extradataSize = 0;
};

// Running counts of one channel, cheap to copy for the status line.
struct ChannelCounters {
    unsigned channel = 0;
    ulocip::DataPacketType type = ulocip::DATA_PACKET_OTHER;
    ulocip::CompressionType codec = ulocip::CODEC_NONE;
    long long packets = 0;
    long long keyPackets = 0;
    std::uint64_t bytes = 0;
    std::int64_t firstTimestampUs = 0;
    std::int64_t lastTimestampUs = 0;
    // Packets from one key packet to the next, the last one seen; 0 before two keys.
    long long keyInterval = 0;
    long long packetsSinceKey = -1;
};

// A channel's figures at the end of a run.
struct ChannelSummary {
    ChannelCounters counters;
    double meanIntervalUs = 0;  // 0 with fewer than two packets
    double medianIntervalUs = 0;
    long long timestampGaps = 0;       // steps far longer than the median step
    long long timestampBackwards = 0;  // steps to an earlier timestamp
};

// Figures of every channel; the reading thread adds packets while the status thread
// takes snapshots.
class StreamStatistics {
public:
    // Returns the packets of all channels so far, this one included.
    long long add(const PacketInfo& packet);
    std::vector<ChannelCounters> snapshot() const;
    long long totalPackets() const;
    std::vector<ChannelSummary> summaries() const;

private:
    struct Channel {
        ChannelCounters counters;
        std::vector<std::int64_t> steps;
    };

    mutable std::mutex m_mutex;
    std::map<unsigned, Channel> m_channels;
    long long m_totalPackets = 0;
};

}  // namespace plugin_host
