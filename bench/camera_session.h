#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plugin_api.h"

namespace bench {

// Gives back one host reference when it goes out of scope.
struct ReleaseReference {
    void operator()(ulopl::PluginInterface* object) const { object->releaseRef(); }
};
template <typename Interface>
using Reference = std::unique_ptr<Interface, ReleaseReference>;

// The plug-in library as the host sees it: loaded with dlopen, entered through its one
// exported function, left through the discovery manager.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool isLoaded() const { return m_discovery != nullptr; }
    const std::string& error() const { return m_error; }
    ulocip::CameraDiscoveryManager* discovery() const { return m_discovery.get(); }

private:
    void* m_handle = nullptr;
    Reference<ulopl::PluginInterface> m_plugin;
    Reference<ulocip::CameraDiscoveryManager> m_discovery;
    std::string m_error;
};

struct StreamCounts {
    std::uint64_t videoPackets = 0;
    std::uint64_t audioPackets = 0;
    std::uint64_t otherPackets = 0;
    std::uint64_t payloadBytes = 0;
    int lastResult = ulocip::RESULT_OK;
};

// One camera's live stream, from its address to its reader, held the way a host holds it.
class CameraSession {
public:
    CameraSession(const PluginLibrary& library, const std::string& url, bool audio);
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Opens the live stream; blocks while the plug-in probes the first datagrams.
    bool openStream();
    // Pulls one packet into the counts and releases it; false when the stream ended.
    bool readOne(StreamCounts* counts);
    const std::string& error() const { return m_error; }

private:
    Reference<ulocip::BaseCameraManager> m_manager;
    Reference<ulocip::CameraMediaEncoder2> m_encoder;
    Reference<ulocip::StreamReader> m_reader;
    std::string m_error;
};

}  // namespace bench
