#pragma once

#include <string>

#include "probe_report.h"

// One JSON object on one line, with every text escaped (URLs and record fields come
// from the user and the network).
std::string probeReportAsJson(const ProbeReport& report);
std::string checkResultAsJson(const std::string& url, const ulocip::CameraInfo* camera,
                              const std::string& refusal);
