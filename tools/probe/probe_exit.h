#pragma once

#include <string>

#include "program/exit_codes.h"
#include "reports/probe_report.h"

namespace plugin_host {

// "5 s", from the plug-in's own receive timeout.
std::string receiveTimeoutText();

// The exit of one camera's probe, from the worst of what went wrong, with the message that
// says why in words for the operator: the step of the road that failed (setupError, empty
// when none did), no stream or no packet (with the likely cause), video in no host codec,
// a recording that failed. audioAsked: whether the probe asked for audio.
ExitStatus probeExitOf(const ProbeReport& report, const std::string& setupError, bool audioAsked);

}  // namespace plugin_host
