#pragma once

#include <string>

#include "reports/probe_report.h"

namespace plugin_host {

// The summary a person reads at the end of a probe.
std::string probeReportAsText(const ProbeReport& report);
std::string cameraRecordAsText(const ulocip::CameraInfo& camera);

}  // namespace plugin_host
