#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin_api.h"
#include "probe/live_probe.h"
#include "reports/probe_report.h"

namespace plugin_host {

// The cameras of one probe, in the order given, each read by a LiveProbe on a thread of
// its own, as a server reads its cameras side by side. A camera whose address the plug-in
// refused takes part only in the outcomes.
// Threads: addAccepted(), addRefused(), run() and outcomes() on one thread; requestStop(),
// tick() and statusText() from one other thread (the stop watcher's) while run() is under
// way.
class ProbeRun {
public:
    void addAccepted(std::string url, const ulocip::CameraInfo& record,
                     std::unique_ptr<LiveProbe> probe);
    void addRefused(std::string url, ExitStatus refusal);

    // Reads every accepted camera; returns once all of them are over and released.
    void run(ulocip::CameraDiscoveryManager* discoveryManager);

    // What a stop could do at once; AfterFirstOpen when it could not for any camera.
    StopEffect requestStop(ProbeEnd reason);
    void tick();
    // One camera's own status line; several in one line: how many have packets, and how
    // many packets in all.
    std::string statusText();

    // Once run() returned: each camera's report and exit.
    std::vector<CameraOutcome> outcomes(bool audioAsked) const;

private:
    struct Camera {
        std::string url;
        ulocip::CameraInfo record{};
        std::unique_ptr<LiveProbe> probe;  // null when refused
        ExitStatus refusal;                // why it was not read: refused, or no thread
    };

    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    // Filled before run(), and then never resized: the other thread walks it.
    std::vector<Camera> m_cameras;
};

}  // namespace plugin_host
