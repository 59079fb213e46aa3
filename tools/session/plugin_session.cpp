/*
 * Opens a plug-in and puts camera addresses to it. Each step of a load needs the one before, so
 * the first failure ends it with its reason in m_error. checkAddress may only follow a load that
 * returned true, because it uses the discovery manager without testing it.
 */
#include "session/plugin_session.h"

#include <cstring>

namespace plugin_host {

bool PluginSession::load(const std::string& libraryPath) {
    if (!m_library.load(libraryPath)) {
        m_error = "cannot load the plug-in: " + m_library.error();
        return false;
    }
    m_plugin.reset(m_library.createInstance());
    if (!m_plugin) {
        m_error = std::string("the plug-in's ") + kCreatePluginInstanceSymbol + " made no object";
        return false;
    }
    m_discoveryManager = queryInterfaceRef<ulocip::CameraDiscoveryManager>(
        m_plugin.get(), ulocip::IID_CameraDiscoveryManager);
    if (!m_discoveryManager) {
        m_error = "the plug-in has no camera discovery manager";
        return false;
    }
    return true;
}

bool PluginSession::checkAddress(const std::string& url, const std::string& login,
                                 const std::string& password, ulocip::CameraInfo* camera) const {
    // Filled locally, so the caller's record stays untouched when the address is refused.
    ulocip::CameraInfo record;
    std::memset(&record, 0, sizeof record);
    if (m_discoveryManager->checkHostAddress(&record, url.c_str(), login.c_str(),
                                             password.c_str()) < 1) {
        return false;
    }
    *camera = record;
    return true;
}

}  // namespace plugin_host
