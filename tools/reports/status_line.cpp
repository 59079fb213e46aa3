/*
 * Turns running per-channel counters into one line of text with packet and bit rates for the time
 * since the previous call. update() matches channels by number with the kept copy of the last
 * counters, divides the differences by the elapsed window, and stores the new time and counters
 * only after the line is built, since the differences need the old ones.
 */
#include "reports/status_line.h"

#include <cstdio>

#include "reports/codec_names.h"

namespace plugin_host {

namespace {

const ChannelCounters* findChannel(const std::vector<ChannelCounters>& channels, unsigned channel) {
    for (const ChannelCounters& counters : channels) {
        if (counters.channel == channel) {
            return &counters;
        }
    }
    return nullptr;
}

// "CODEC_H264" reads better as "H264" in a crowded line.
const char* shortCodecName(ulocip::CompressionType codec) {
    const char* name = compressionTypeName(codec);
    return name + (std::string(name).rfind("CODEC_", 0) == 0 ? 6 : 0);
}

}  // namespace

std::string StatusLine::update(double elapsedSeconds,
                               const std::vector<ChannelCounters>& channels) {
    const double window = elapsedSeconds - m_previousSeconds;
    char text[160];
    std::snprintf(text, sizeof text, "%7.1f s", elapsedSeconds);
    std::string line = text;
    if (channels.empty()) {
        line += "  waiting for packets";
    }
    for (const ChannelCounters& counters : channels) {
        const ChannelCounters* before = findChannel(m_previous, counters.channel);
        // A channel missing from the last copy counts from zero, so its whole total falls into
        // this window.
        const long long packets = counters.packets - (before ? before->packets : 0);
        const double bytes = static_cast<double>(counters.bytes - (before ? before->bytes : 0));
        // A window of zero or less gives rates of 0 instead of a division by zero. 250000 bytes in
        // 2 s make 250000 * 8 / 1000 / 2 = 1000 kbit/s.
        const double rate = window > 0 ? packets / window : 0;
        const double kilobits = window > 0 ? bytes * 8 / 1000 / window : 0;
        std::snprintf(text, sizeof text, " | ch%u %s %lld pkt %.1f/s %.0f kbit/s", counters.channel,
                      shortCodecName(counters.codec), counters.packets, rate, kilobits);
        line += text;
        if (counters.type == ulocip::DATA_PACKET_VIDEO && counters.keyInterval > 0) {
            std::snprintf(text, sizeof text, " key/%lld", counters.keyInterval);
            line += text;
        }
    }
    m_previousSeconds = elapsedSeconds;
    m_previous = channels;
    return line;
}

}  // namespace plugin_host
