#include "generic_multicast_plugin.h"

#include <new>

extern "C" {
#include <libavformat/version.h>
}

#include "ffmpeg_compat.h"
#include "generic_multicast_discovery_manager.h"
#include "plugin_version.h"

namespace {

// Kept in the file although nothing refers to it: it is read from the file, not called.
[[gnu::used]] constexpr char kVersionText[] =
    GENERIC_MULTICAST_PLUGIN_VERSION_MARKER GENERIC_MULTICAST_PLUGIN_VERSION
    " (built with libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION) ")";

}  // namespace

std::atomic<GenericMulticastPlugin*> GenericMulticastPlugin::s_instance{nullptr};

GenericMulticastPlugin::GenericMulticastPlugin() {
    // Before any reader opens a stream: an older FFmpeg knows no demuxer until then.
    ffmpeg_compat::registerComponents();
    // The discovery manager's constructor finds its parent counter through instance().
    s_instance = this;
    // Without a discovery manager the plug-in still loads; the host then finds no cameras.
    m_discoveryManager.reset(new (std::nothrow) GenericMulticastDiscoveryManager());
}

GenericMulticastPlugin::~GenericMulticastPlugin() {
    // A newer plug-in object may have taken over instance(); leave it to that one.
    GenericMulticastPlugin* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

void* GenericMulticastPlugin::queryInterface(const ulopl::ULO_GUID& interfaceId) {
    if (interfaceId == ulocip::IID_CameraDiscoveryManager && m_discoveryManager) {
        m_discoveryManager->addRef();
        return static_cast<ulocip::CameraDiscoveryManager*>(m_discoveryManager.get());
    }
    return RefCounted::queryInterface(interfaceId);
}

const char* GenericMulticastPlugin::name() const {
    return kName;
}

void GenericMulticastPlugin::setSettings(const ulopl::Setting*, int) {}

GenericMulticastPlugin* GenericMulticastPlugin::instance() {
    return s_instance;
}

ulopl::PluginInterface* createULOPluginInstance() {
    // The new object's one reference passes to the host.
    return new (std::nothrow) GenericMulticastPlugin();
}
