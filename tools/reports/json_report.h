#pragma once

#include <string>
#include <vector>

#include "network/address_diagnosis.h"
#include "network/query_key.h"
#include "program/exit_codes.h"
#include "reports/probe_report.h"

namespace plugin_host {

// What check found out about an address that the plug-in accepted.
struct CheckedAddress {
    ReceiveEndpoint endpoint;
    std::vector<QueryKey> queryKeys;
    std::vector<std::string> warnings;
};

// Each document is one JSON object on one line, with every text escaped (URLs and record
// fields come from the user and the network), and ends with the exit: "exit_code",
// "exit_reason" and "message" (null on success).

// A probe of one camera.
std::string probeReportAsJson(const ProbeReport& report, const ExitStatus& exit);
// A probe of several cameras: "cameras" holds one object per address, in their order, and
// the exit is the worst of theirs.
std::string probeRunAsJson(const std::vector<CameraOutcome>& cameras, const ExitStatus& exit,
                           const FfmpegMessageCounts& ffmpegMessages);
// An exit before there is anything else to report (no plug-in, a refused address, ...).
std::string exitAsJson(const std::string& url, const ExitStatus& exit);
// With a camera, its record, the group and port received, the query keys and the
// warnings; without, the refusal, as "reason" too.
std::string checkResultAsJson(const std::string& url, const ulocip::CameraInfo* camera,
                              const CheckedAddress& address, const ExitStatus& exit);

}  // namespace plugin_host
