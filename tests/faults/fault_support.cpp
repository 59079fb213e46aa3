#include "fault_support.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "test_streams.h"

namespace faults {

namespace {

constexpr auto kLongestSending = std::chrono::seconds(60);

template <typename Interface>
Interface* query(ulopl::PluginInterface* object, const ulopl::ULO_GUID& id) {
    return static_cast<Interface*>(object->queryInterface(id));
}

// /proc/net/igmp writes a group as the hexadecimal of its address in host byte order.
std::string groupAsProcHex(const std::string& group) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(group.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", d, c, b, a);
    return hex;
}

}  // namespace

std::string cameraUrl(const std::string& group, const std::string& path) {
    return "udp://" + group + ":" + std::to_string(kPort) + "/" + path;
}

HostPlugin::HostPlugin()
    : m_library(::dlopen(test_support::pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!m_library) {
        return;
    }
    auto create = reinterpret_cast<CreateULOPluginInstanceFunction>(
        ::dlsym(m_library, kCreatePluginInstanceSymbol));
    m_plugin = create ? create() : nullptr;
    if (m_plugin) {
        m_discovery =
            query<ulocip::CameraDiscoveryManager>(m_plugin, ulocip::IID_CameraDiscoveryManager);
    }
}

HostPlugin::~HostPlugin() {
    if (m_discovery) {
        m_discovery->releaseRef();
    }
    if (m_plugin) {
        m_plugin->releaseRef();
    }
    if (m_library) {
        ::dlclose(m_library);
    }
}

HostCamera::HostCamera(const HostPlugin& plugin, const std::string& url, bool audio) {
    ulocip::CameraInfo info{};
    if (!plugin.loaded() || plugin.discovery()->checkHostAddress(&info, url.c_str(), "", "") != 1) {
        return;
    }
    m_camera = plugin.discovery()->createCameraManager(info);
    if (!m_camera) {
        return;
    }
    m_camera->setAudioEnabled(audio ? 1 : 0);
    ulocip::CameraMediaEncoder* encoder = nullptr;
    if (m_camera->getEncoder(0, &encoder) == ulocip::RESULT_OK && encoder) {
        m_encoder = query<ulocip::CameraMediaEncoder2>(encoder, ulocip::IID_CameraMediaEncoder2);
        encoder->releaseRef();
    }
}

HostCamera::~HostCamera() {
    // The host gives back the encoder before the camera manager, which destroys it.
    if (m_encoder) {
        m_encoder->releaseRef();
    }
    if (m_camera) {
        m_camera->releaseRef();
    }
}

ulocip::StreamReader* HostCamera::openLiveStream() {
    return m_encoder ? m_encoder->getLiveStreamReader() : nullptr;
}

PacketSummary summaryOf(const ulocip::MediaDataPacket& packet) {
    return {packet.type(), packet.codecType(), packet.channelNumber(), packet.dataSize(),
            packet.data() != nullptr};
}

std::vector<PacketSummary> readPackets(ulocip::StreamReader* reader, int maxPackets,
                                       int* finalResult) {
    std::vector<PacketSummary> packets;
    int result = ulocip::RESULT_OK;
    for (int i = 0; i < maxPackets; ++i) {
        ulocip::MediaDataPacket* packet = nullptr;
        result = reader->getNextData(&packet);
        if (result != ulocip::RESULT_OK) {
            break;
        }
        packets.push_back(summaryOf(*packet));
        packet->releaseRef();
    }
    if (finalResult) {
        *finalResult = result;
    }
    return packets;
}

LoopingSender::LoopingSender(const std::string& group, const std::vector<std::uint8_t>& bytes)
    : LoopingSender(group, bytes, Options()) {}

LoopingSender::LoopingSender(const std::string& group, const std::vector<std::uint8_t>& bytes,
                             Options options)
    : m_options(options), m_sender(group, kPort), m_thread([this, bytes] { run(bytes); }) {}

LoopingSender::~LoopingSender() {
    stop();
}

void LoopingSender::stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void LoopingSender::run(std::vector<std::uint8_t> bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestSending;
    while (!m_stop && !bytes.empty() && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t offset = 0; offset < bytes.size() && !m_stop;
             offset += m_options.datagramSize) {
            const std::size_t size = std::min(m_options.datagramSize, bytes.size() - offset);
            if (!m_sender.send(bytes.data() + offset, size)) {
                m_failed = true;
                return;
            }
            ::usleep(m_options.pauseMicroseconds);
        }
    }
}

int membershipCount(const std::string& group) {
    std::ifstream igmp("/proc/self/net/igmp");
    const std::string hex = groupAsProcHex(group);
    int count = 0;
    std::string line;
    while (std::getline(igmp, line)) {
        std::istringstream fields(line);
        std::string first;
        int users = 0;
        if (fields >> first && first == hex && fields >> users) {
            count += users;
        }
    }
    return count;
}

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long sizePages = 0;
    long residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * ::sysconf(_SC_PAGESIZE);
}

std::string smallH264Stream() {
    return test_support::makeTestFile(
        "faults-small-h264.ts",
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "libx264",
         "-preset", "ultrafast", "-bf", "0", "-g", "5", "-f", "mpegts"});
}

std::string largeFrameStream() {
    return test_support::makeTestFile(
        "faults-large-frames.ts",
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-vf",
         "noise=alls=60:allf=t", "-c:v", "mpeg2video", "-q:v", "4", "-g", "1", "-f", "mpegts"});
}

std::string flvStream() {
    return test_support::makeTestFile(
        "faults-h264.flv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v",
                            "libx264", "-preset", "ultrafast", "-g", "5", "-f", "flv"});
}

}  // namespace faults
