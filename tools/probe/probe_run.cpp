/*
 * Runs the probes of several cameras side by side and gathers how each one ended. Cameras are
 * added first, then run() starts a thread for each that has a probe and blocks until all of them
 * are joined; outcomes() reads the reports after that. Meanwhile another thread may call
 * requestStop(), tick() and statusText(), which walk the same vector without a lock, so its size
 * and its probe pointers must not change during run().
 */
#include "probe/probe_run.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "probe/probe_exit.h"

namespace plugin_host {

void ProbeRun::addAccepted(std::string url, const ulocip::CameraInfo& record,
                           std::unique_ptr<LiveProbe> probe) {
    m_cameras.push_back({std::move(url), record, std::move(probe), {}});
}

// The null probe is the mark that the loops below test to skip this camera.
void ProbeRun::addRefused(std::string url, ExitStatus refusal) {
    m_cameras.push_back({std::move(url), {}, nullptr, std::move(refusal)});
}

void ProbeRun::run(ulocip::CameraDiscoveryManager* discoveryManager) {
    std::vector<std::thread> threads;
    for (Camera& camera : m_cameras) {
        if (!camera.probe) {
            continue;
        }
        // Caught here so that the loop goes on and the threads already started are joined below;
        // leaving with joinable threads in the vector would terminate the program.
        try {
            threads.emplace_back([discoveryManager, &camera] {
                camera.probe->run(discoveryManager, camera.record);
            });
        } catch (const std::system_error& error) {
            // The probe stays, unread, for the other thread that may be ticking it.
            camera.refusal = {kExitNoStream, std::string("cannot start a thread: ") + error.what()};
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

StopEffect ProbeRun::requestStop(ProbeEnd reason) {
    // Merges the cameras' answers: AlreadyStopping gives way to any other, and AfterFirstOpen,
    // once set, is kept. One camera answering AfterFirstOpen is thus enough, whatever its place in
    // the order.
    StopEffect effect = StopEffect::AlreadyStopping;
    for (Camera& camera : m_cameras) {
        if (!camera.probe) {
            continue;
        }
        const StopEffect cameraEffect = camera.probe->requestStop(reason);
        // A first open that cannot be interrupted is what the user must hear of.
        if (effect != StopEffect::AfterFirstOpen && cameraEffect != StopEffect::AlreadyStopping) {
            effect = cameraEffect;
        }
    }
    return effect;
}

void ProbeRun::tick() {
    for (Camera& camera : m_cameras) {
        if (camera.probe) {
            camera.probe->tick();
        }
    }
}

std::string ProbeRun::statusText() {
    if (m_cameras.size() == 1 && m_cameras.front().probe) {
        return m_cameras.front().probe->statusText();
    }
    int probes = 0;
    int receiving = 0;
    long long packets = 0;
    for (const Camera& camera : m_cameras) {
        if (camera.probe) {
            // Read once, since the count may grow between two reads and the two totals would then
            // disagree.
            const long long cameraPackets = camera.probe->packetsSoFar();
            ++probes;
            receiving += cameraPackets > 0;
            packets += cameraPackets;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    char line[128];
    std::snprintf(line, sizeof line, "%.0f s | %d of %d camera(s) with packets | %lld packet(s)",
                  elapsed.count(), receiving, probes, packets);
    return line;
}

std::vector<CameraOutcome> ProbeRun::outcomes(bool audioAsked) const {
    std::vector<CameraOutcome> outcomes;
    for (const Camera& camera : m_cameras) {
        CameraOutcome outcome{camera.url, std::nullopt, camera.refusal};
        // A refusal also covers a camera whose thread could not start: its probe exists but never
        // ran, so its report is left out and the refusal stands as the exit.
        if (camera.probe && camera.refusal.code == kExitSuccess) {
            outcome.report = camera.probe->report();
            outcome.exit = probeExitOf(*outcome.report, camera.probe->setupError(), audioAsked);
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace plugin_host
