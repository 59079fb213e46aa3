/*
 * Gives each way a probe can end a fixed word; a value outside the list would also come out as
 * "signal".
 */
#include "probe_report.h"

const char* probeEndName(ProbeEnd end) {
    switch (end) {
        case ProbeEnd::NoStream:
            return "no_stream";
        case ProbeEnd::StreamEnded:
            return "stream_ended";
        case ProbeEnd::PacketLimit:
            return "packets";
        case ProbeEnd::TimeUp:
            return "seconds";
        case ProbeEnd::Signal:
            break;
    }
    return "signal";
}
