#pragma once

#include <string>
#include <vector>

#include "network/address_diagnosis.h"
#include "reports/probe_report.h"

namespace plugin_host {

// The summary a person reads at the end of a probe.
std::string probeReportAsText(const ProbeReport& report);
std::string cameraRecordAsText(const ulocip::CameraInfo& camera);
// "Receives" and the group and port, for check.
std::string receiveEndpointAsText(const ReceiveEndpoint& endpoint);
// One line per camera of a probe of several: its exit, packets and first times.
std::string cameraOverviewAsText(const std::vector<CameraOutcome>& cameras);
// "FFmpeg reported 2 warnings and 0 errors ..."; empty when it reported none.
std::string ffmpegMessagesAsText(const FfmpegMessageCounts& counts);

}  // namespace plugin_host
