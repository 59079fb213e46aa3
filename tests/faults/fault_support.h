#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_api.h"

namespace faults {

constexpr char kGroup[] = "239.1.1.1";
constexpr char kOtherGroup[] = "239.1.1.2";
constexpr std::uint16_t kPort = 5000;

std::string cameraUrl(const std::string& group, const std::string& path = "camera1");

// The built plug-in, loaded with dlopen and entered as the host enters it.
class HostPlugin {
public:
    HostPlugin();
    ~HostPlugin();
    HostPlugin(const HostPlugin&) = delete;
    HostPlugin& operator=(const HostPlugin&) = delete;

    bool loaded() const { return m_discovery != nullptr; }
    ulocip::CameraDiscoveryManager* discovery() const { return m_discovery; }

private:
    void* m_library = nullptr;
    ulopl::PluginInterface* m_plugin = nullptr;
    ulocip::CameraDiscoveryManager* m_discovery = nullptr;
};

// One camera as the host holds it: its manager and its one encoder.
class HostCamera {
public:
    HostCamera(const HostPlugin& plugin, const std::string& url, bool audio = false);
    ~HostCamera();
    HostCamera(const HostCamera&) = delete;
    HostCamera& operator=(const HostCamera&) = delete;

    bool ready() const { return m_encoder != nullptr; }
    // The live stream with one reference for the caller, or null when it cannot be opened.
    ulocip::StreamReader* openLiveStream();

private:
    ulocip::BaseCameraManager* m_camera = nullptr;
    ulocip::CameraMediaEncoder2* m_encoder = nullptr;
};

// What the host saw of one packet.
struct PacketSummary {
    ulocip::DataPacketType type;
    ulocip::CompressionType codec;
    unsigned channel;
    std::uint64_t size;
    bool hasPayload;
};

PacketSummary summaryOf(const ulocip::MediaDataPacket& packet);

// Calls getNextData until it fails, at most maxPackets times, releasing every packet.
std::vector<PacketSummary> readPackets(ulocip::StreamReader* reader, int maxPackets,
                                       int* finalResult = nullptr);

}  // namespace faults
