#pragma once

#include <cstddef>
#include <memory>

// Ring allocator over one fixed arena. allocate and release may be called from
// different threads at the same time; blocks come back in any order. Every block comes
// back before the allocator is destroyed (a block still out would point into a freed
// arena); debug builds stop when one does not.
class CyclicAllocator {
public:
    explicit CyclicAllocator(unsigned long arenaSize);
    virtual ~CyclicAllocator();
    CyclicAllocator(const CyclicAllocator&) = delete;
    CyclicAllocator& operator=(const CyclicAllocator&) = delete;

    // A block of at least size bytes, or null when the arena cannot serve it now.
    virtual void* allocate(unsigned long size);
    // Takes back exactly a pointer that allocate returned.
    virtual void release(void* block);

    unsigned long arenaSize() const;
    // Arena bytes held by live blocks, their headers and rounding included.
    unsigned long bytesInUse() const;

private:
    class Arena;
    std::unique_ptr<Arena> m_arena;
};
