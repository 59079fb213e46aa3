#include "fault_support.h"

#include <dlfcn.h>

#include "packet_reading.h"
#include "plugin_references.h"
#include "test_streams.h"

namespace faults {

using test_support::query;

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
    const int result = test_support::readEachPacket(
        *reader, maxPackets, [&packets](const ulocip::MediaDataPacket& packet) {
            packets.push_back(summaryOf(packet));
        });
    if (finalResult) {
        *finalResult = result;
    }
    return packets;
}

}  // namespace faults
