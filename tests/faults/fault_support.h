#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin_api.h"
#include "session/interface_ref.h"
#include "session/plugin_session.h"

namespace faults {

constexpr char kGroup[] = "239.1.1.1";
constexpr char kOtherGroup[] = "239.1.1.2";
constexpr std::uint16_t kPort = 5000;

std::string cameraUrl(const std::string& group, const std::string& path = "camera1");

// The built plug-in, loaded with dlopen and entered as the host enters it.
class HostPlugin {
public:
    HostPlugin();

    bool loaded() const { return m_session.discoveryManager() != nullptr; }
    const plugin_host::PluginSession& session() const { return m_session; }

private:
    plugin_host::PluginSession m_session;
};

// One camera as the host holds it: its manager and its one encoder.
class HostCamera {
public:
    HostCamera(const HostPlugin& plugin, const std::string& url, bool audio = false);

    bool ready() const { return static_cast<bool>(m_encoder); }
    // The live stream with one reference for the caller, or null when it cannot be opened.
    ulocip::StreamReader* openLiveStream();

private:
    // Declared in the order of the walk: the host gives back the encoder before the
    // camera manager, which destroys it.
    plugin_host::InterfaceRef<ulocip::BaseCameraManager> m_camera;
    plugin_host::InterfaceRef<ulocip::CameraMediaEncoder2> m_encoder;
};

// What the host saw of one packet.
struct PacketSummary {
    ulocip::DataPacketType type;
    ulocip::CompressionType codec;
    unsigned channel;
    std::uint64_t size;
    bool hasPayload;
};

// The packets of one type, and of one codec when it is given.
int packetsOf(const std::vector<PacketSummary>& packets, ulocip::DataPacketType type,
              std::optional<ulocip::CompressionType> codec = std::nullopt);

// Calls getNextData until it fails, at most maxPackets times, releasing every packet.
std::vector<PacketSummary> readPackets(ulocip::StreamReader* reader, int maxPackets,
                                       int* finalResult = nullptr);

}  // namespace faults
