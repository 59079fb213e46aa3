#pragma once

#include <cstdint>
#include <string>

#include "plugin_api.h"
#include "session/interface_ref.h"
#include "session/plugin_session.h"

namespace bench {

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
    CameraSession(const plugin_host::PluginSession& plugin, const std::string& url, bool audio);
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Opens the live stream; blocks while the plug-in probes the first datagrams.
    bool openStream();
    // Pulls one packet into the counts and releases it; false when the stream ended.
    bool readOne(StreamCounts* counts);
    const std::string& error() const { return m_error; }

private:
    // Declared in the order of the walk, so released in the host's order: reader, encoder,
    // then the manager that owns both.
    plugin_host::InterfaceRef<ulocip::BaseCameraManager> m_manager;
    plugin_host::InterfaceRef<ulocip::CameraMediaEncoder2> m_encoder;
    plugin_host::InterfaceRef<ulocip::StreamReader> m_reader;
    std::string m_error;
};

}  // namespace bench
