#pragma once

#include <string>
#include <vector>

#include "reports/stream_statistics.h"

namespace plugin_host {

// Builds the one-line progress report, with rates over the time since the last line.
class StatusLine {
public:
    std::string update(double elapsedSeconds, const std::vector<ChannelCounters>& channels);

private:
    double m_previousSeconds = 0;
    std::vector<ChannelCounters> m_previous;
};

}  // namespace plugin_host
