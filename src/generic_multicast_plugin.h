#pragma once

#include <atomic>
#include <memory>

#include "ref_counted.h"

class GenericMulticastDiscoveryManager;

// The root object the host creates through createULOPluginInstance. It names the
// plug-in and owns the one discovery manager, whose references it counts as its own.
class GenericMulticastPlugin : public ulopt::RefCounted<ulopl::Plugin, ulopl::IID_Plugin> {
public:
    static constexpr const char kName[] = "GENERIC_MULTICAST";

    GenericMulticastPlugin();
    ~GenericMulticastPlugin() override;
    GenericMulticastPlugin(const GenericMulticastPlugin&) = delete;
    GenericMulticastPlugin& operator=(const GenericMulticastPlugin&) = delete;

    void* queryInterface(const ulopl::ULO_GUID& interfaceId) override;
    const char* name() const override;
    void setSettings(const ulopl::Setting* settings, int count) override;

    // The counter that the discovery manager counts on in this object's place.
    using RefCounted::refManager;
    // The most recently created plug-in object that is still alive, or null.
    static GenericMulticastPlugin* instance();

private:
    static std::atomic<GenericMulticastPlugin*> s_instance;

    std::unique_ptr<GenericMulticastDiscoveryManager> m_discoveryManager;
};

// The entry point the host looks up by name: a new plug-in object with one reference.
extern "C" __attribute__((visibility("default"))) ulopl::PluginInterface* createULOPluginInstance();
