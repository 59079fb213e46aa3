/*
 * Heap allocator with a cap on outstanding bytes; both calls are virtual, so a subclass can
 * replace them.
 */
#pragma once

#include <atomic>

class CyclicAllocator {
public:
    explicit CyclicAllocator(unsigned long arenaSize);
    virtual ~CyclicAllocator();
    CyclicAllocator(const CyclicAllocator&) = delete;
    CyclicAllocator& operator=(const CyclicAllocator&) = delete;

    virtual void* allocate(unsigned long size);
    virtual void release(void* block);

private:
    /* Includes each live block's header. */
    std::atomic<unsigned long> m_bytesOut;
    unsigned long m_limit;
};
