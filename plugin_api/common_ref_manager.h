#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>

#include "plugin_interface.h"

namespace ulopt {

// Reference counter embedded in every plug-in object. A counter made on a parent
// counts in the parent's place, so all its references belong to the parent's owner.
// addRef and releaseRef may be called from any thread at the same time.
//
// A new object carries one reference, its maker's, and that one may end with the object
// itself: a parent deletes a child it owns outright, a test lets one go out of scope. Any
// reference beyond it still counted when the object goes belongs to a holder who will use
// or release a destroyed object; debug builds stop there.
class CommonRefManager {
public:
    explicit CommonRefManager(ulopl::PluginInterface* owner)
        : m_count(1), m_owner(owner), m_parent(nullptr) {}
    explicit CommonRefManager(CommonRefManager* parent)
        : m_count(0), m_owner(nullptr), m_parent(parent) {}
    ~CommonRefManager() {
        assert((m_parent || m_count.load() <= 1) &&
               "a plug-in object was destroyed while references to it were still held");
    }
    CommonRefManager(const CommonRefManager&) = delete;
    CommonRefManager& operator=(const CommonRefManager&) = delete;

    unsigned int addRef() {
        if (m_parent) {
            return m_parent->addRef();
        }
        return static_cast<unsigned int>(m_count.fetch_add(1) + 1);
    }

    unsigned int releaseRef() {
        if (m_parent) {
            return m_parent->releaseRef();
        }
        const std::int64_t remaining = m_count.fetch_sub(1) - 1;
        if (remaining != 0) {
            return static_cast<unsigned int>(remaining);
        }
        // Deleting the owner destroys this counter too: touch nothing afterwards.
        delete m_owner;
        return 0;
    }

private:
    std::atomic<std::int64_t> m_count;
    ulopl::PluginInterface* m_owner;
    CommonRefManager* m_parent;
};

}  // namespace ulopt
