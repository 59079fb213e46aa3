// N cameras in one process, as a server runs them: the plug-in loaded with dlopen and
// reached only through its interfaces, one reading thread per camera, camera i on group
// FIRST + i. Prints what every camera delivered and what the process held in memory, and
// with --delivery-log writes when each video packet left getNextData.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_session.h"
#include "command_line.h"
#include "multicast_socket.h"
#include "receiver_loop.h"

namespace {

// Main loads the plug-in, prepares one session per Camera, then starts the readers, joins them and
// only afterwards reads their counts and logs. Each reader writes only to its own Camera, so these
// fields need no lock; the join makes them readable in main. A setup failure ends the process
// before any thread exists, while a camera that fails later ends just its own reader and leaves
// its state for the report.
struct Camera {
    std::string url;
    std::unique_ptr<bench::CameraSession> session;
    bench::StreamCounts counts;
    bench::DeliveryLog log;
    bool opened = false;
};

// Resident set figures of this process, in KiB, from /proc/self/status.
long statusKib(const std::string& field) {
    // The colon is part of the match, so a field name cannot match a longer one that starts the
    // same. For "VmHWM:     5120 kB" strtol skips the blanks and stops at the unit, giving 5120.
    // The result is -1 when the file cannot be read or lacks the field.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// Body of one reader thread. The stop flag is looked at only between two reads, so a stop takes
// effect once the current readOne returns.
void readCamera(Camera* camera) {
    camera->opened = camera->session->openStream();
    while (camera->opened && !bench::g_stopRequested.load()) {
        // readOne reports the kind of packet only through the counters: a changed video count
        // means this call delivered video, and only then is a time logged. Audio packets leave the
        // log alone.
        const std::uint64_t videoBefore = camera->counts.videoPackets;
        if (!camera->session->readOne(&camera->counts)) {
            return;
        }
        if (camera->counts.videoPackets != videoBefore) {
            camera->log.videoPacketLeft();
        }
    }
}

void printReport(const std::vector<Camera>& cameras, long baselineKib) {
    std::printf(
        "{\"receiver\": \"multi_camera\", \"cameras\": %zu, \"baseline_rss_kib\": %ld, "
        "\"vm_hwm_kib\": %ld, \"per_camera\": [",
        cameras.size(), baselineKib, statusKib("VmHWM"));
    std::uint64_t video = 0;
    std::uint64_t audio = 0;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const Camera& camera = cameras[i];
        video += camera.counts.videoPackets;
        audio += camera.counts.audioPackets;
        std::printf(
            "%s{\"url\": \"%s\", \"opened\": %s, \"video_frames\": %llu, "
            "\"audio_frames\": %llu, \"payload_bytes\": %llu, \"last_result\": %d}",
            i ? ", " : "", camera.url.c_str(), camera.opened ? "true" : "false",
            static_cast<unsigned long long>(camera.counts.videoPackets),
            static_cast<unsigned long long>(camera.counts.audioPackets),
            static_cast<unsigned long long>(camera.counts.payloadBytes), camera.counts.lastResult);
    }
    std::printf("], \"video_frames\": %llu, \"audio_frames\": %llu}\n",
                static_cast<unsigned long long>(video), static_cast<unsigned long long>(audio));
}

}  // namespace

int main(int argc, char** argv) {
    bench::CommandLine line(argc, argv);
    const std::string pluginPath = line.text("--plugin", "");
    const int cameraCount = static_cast<int>(line.number("--cameras", 1));
    const std::string firstGroup = line.text("--group", "239.1.2.1");
    const int port = static_cast<int>(line.number("--port", 5000));
    const bool audio = !line.flag("--no-audio");
    const std::string deliveryLogPath = line.text("--delivery-log", "");
    // groupAt with offset 0 serves as the address check, as it returns an empty string for text
    // that is neither IPv4 nor IPv6. Bad usage exits with 2, later failures with 1.
    if (!line.leftover().empty() || pluginPath.empty() || cameraCount < 1 ||
        bench::groupAt(firstGroup, 0).empty()) {
        std::fprintf(stderr,
                     "usage: multi_camera --plugin LIB.so [--cameras N] [--group FIRST] "
                     "[--port P] [--no-audio] [--delivery-log FILE]\n");
        return 2;
    }
    bench::stopOnSignals();
    // Declared before the cameras so that it is destroyed after them: the sessions are built from
    // it.
    plugin_host::PluginSession plugin;
    if (!plugin.load(pluginPath)) {
        std::fprintf(stderr, "multi_camera: %s\n", plugin.error().c_str());
        return 1;
    }
    // Taken after the plug-in is loaded and before any session exists, so the baseline includes
    // the library but no camera.
    const long baselineKib = statusKib("VmRSS");
    // Sized once and never grown, because the reader threads hold pointers to its elements.
    std::vector<Camera> cameras(static_cast<std::size_t>(cameraCount));
    for (int i = 0; i < cameraCount; ++i) {
        Camera& camera = cameras[static_cast<std::size_t>(i)];
        camera.url = "udp://" + bench::groupAt(firstGroup, i) + ":" + std::to_string(port) +
                     "/camera" + std::to_string(i + 1);
        camera.session = std::make_unique<bench::CameraSession>(plugin, camera.url, audio);
        if (!camera.session->error().empty()) {
            std::fprintf(stderr, "multi_camera: %s\n", camera.session->error().c_str());
            return 1;
        }
    }
    std::vector<std::thread> readers;
    for (Camera& camera : cameras) {
        readers.emplace_back(readCamera, &camera);
    }
    // All readers must have ended before the report, which reads their counters without a lock.
    for (std::thread& reader : readers) {
        reader.join();
    }
    printReport(cameras, baselineKib);
    std::vector<const bench::DeliveryLog*> logs;
    for (const Camera& camera : cameras) {
        logs.push_back(&camera.log);
    }
    if (!deliveryLogPath.empty() && !bench::writeDeliveryLogs(deliveryLogPath, logs)) {
        std::fprintf(stderr, "multi_camera: cannot write %s\n", deliveryLogPath.c_str());
        return 1;
    }
    return 0;
}
