#pragma once

#include <utility>

#include "plugin_interface.h"

namespace plugin_host {

// Holds one reference on a plug-in object and gives it back when it goes out of
// scope, so that declaring holders in the order of the interface walk releases
// them in the reverse order that the plug-in's ownership demands.
template <class Interface>
class InterfaceRef {
public:
    InterfaceRef() = default;
    // Takes over the reference that the plug-in handed out with the pointer.
    explicit InterfaceRef(Interface* pointer) : m_pointer(pointer) {}
    ~InterfaceRef() { reset(); }
    InterfaceRef(InterfaceRef&& other) noexcept
        : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    InterfaceRef& operator=(InterfaceRef&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_pointer, nullptr));
        }
        return *this;
    }
    InterfaceRef(const InterfaceRef&) = delete;
    InterfaceRef& operator=(const InterfaceRef&) = delete;

    void reset(Interface* pointer = nullptr) {
        if (m_pointer) {
            m_pointer->releaseRef();
        }
        m_pointer = pointer;
    }

    Interface* get() const { return m_pointer; }
    Interface* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

private:
    Interface* m_pointer = nullptr;
};

// Asks an object for another of its interfaces; the answer carries its own reference.
template <class Wanted, class Interface>
InterfaceRef<Wanted> queryInterfaceRef(Interface* object, const ulopl::ULO_GUID& interfaceId) {
    if (!object) {
        return InterfaceRef<Wanted>();
    }
    return InterfaceRef<Wanted>(static_cast<Wanted*>(object->queryInterface(interfaceId)));
}

}  // namespace plugin_host
