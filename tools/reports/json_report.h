#pragma once

#include <string>
#include <vector>

#include "network/query_key.h"
#include "reports/probe_report.h"

namespace plugin_host {

// One JSON object on one line, with every text escaped (URLs and record fields come
// from the user and the network).
std::string probeReportAsJson(const ProbeReport& report);
// With a camera, its record and the address's query keys; without, the refusal.
std::string checkResultAsJson(const std::string& url, const ulocip::CameraInfo* camera,
                              const std::vector<QueryKey>& queryKeys, const std::string& refusal);

}  // namespace plugin_host
