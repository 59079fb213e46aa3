#pragma once

#include "plugin_interface.h"

namespace test_support {

// The object's reference count, read through the only door the interface offers and left
// as it was.
inline unsigned int countOf(ulopl::PluginInterface* object) {
    object->addRef();
    return object->releaseRef();
}

// The interface with one reference for the caller, or null when the object has no such one.
template <typename Interface>
Interface* query(ulopl::PluginInterface* object, const ulopl::ULO_GUID& id) {
    return static_cast<Interface*>(object->queryInterface(id));
}

}  // namespace test_support
