#pragma once

#include "common_ref_manager.h"
#include "plugin_interface.h"

namespace ulopt {

// The three calls of PluginInterface as every plug-in object answers them, written once.
// queryInterface hands out the object as Interface, with a reference, for PluginInterface's
// id and the ids given, and null for any other; addRef and releaseRef count on the object's
// CommonRefManager, with its threading and lifetime rules. An object whose queryInterface
// hands out more calls this one for the rest.
template <class Interface, const ulopl::ULO_GUID&... kInterfaceIds>
class RefCounted : public Interface {
public:
    void* queryInterface(const ulopl::ULO_GUID& interfaceId) override {
        if (interfaceId == ulopl::IID_PluginInterface || ((interfaceId == kInterfaceIds) || ...)) {
            addRef();
            return static_cast<Interface*>(this);
        }
        return nullptr;
    }
    unsigned int addRef() override { return m_refManager.addRef(); }
    unsigned int releaseRef() override { return m_refManager.releaseRef(); }

protected:
    // The object counts for itself: its last release deletes it.
    RefCounted() : m_refManager(this) {}
    // The object counts in the parent's place (see CommonRefManager).
    explicit RefCounted(CommonRefManager* parent) : m_refManager(parent) {}

    CommonRefManager* refManager() { return &m_refManager; }

private:
    CommonRefManager m_refManager;
};

}  // namespace ulopt
