#pragma once

#include <string>

#include "plugin_api.h"
#include "session/interface_ref.h"
#include "session/plugin_library.h"

namespace plugin_host {

// The start of the road to a stream, as a server walks it: load the library, create the
// plug-in object through its entry function, and ask that for its discovery manager. The
// members are declared in load order, so they are released in the reverse one: the
// discovery manager, the plug-in object, then the library.
class PluginSession {
public:
    // On failure error() says why.
    bool load(const std::string& libraryPath);
    const std::string& error() const { return m_error; }

    // Asks the plug-in whether it takes the address; fills the record when it does.
    bool checkAddress(const std::string& url, const std::string& login, const std::string& password,
                      ulocip::CameraInfo* camera) const;
    ulocip::CameraDiscoveryManager* discoveryManager() const { return m_discoveryManager.get(); }

private:
    PluginLibrary m_library;
    InterfaceRef<ulopl::PluginInterface> m_plugin;
    InterfaceRef<ulocip::CameraDiscoveryManager> m_discoveryManager;
    std::string m_error;
};

}  // namespace plugin_host
