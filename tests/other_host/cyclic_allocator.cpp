/*
 * Counts bytes in one atomic total: allocate reserves there before calling malloc, so threads
 * racing each other cannot jointly pass the limit, and release gives the same amount back.
 */
#include "cyclic_allocator.h"

#include <cstdlib>
#include <cstring>

// Blocks from the heap, each behind a header holding its size, up to the arena's bytes.
namespace {
// Sixteen bytes keep the pointer handed out as aligned as malloc's own on 16-byte platforms.
constexpr unsigned long kHeader = 16;
}

CyclicAllocator::CyclicAllocator(unsigned long arenaSize) : m_bytesOut(0), m_limit(arenaSize) {}

CyclicAllocator::~CyclicAllocator() = default;

void* CyclicAllocator::allocate(unsigned long size) {
    const unsigned long total = size + kHeader;
    unsigned long out = m_bytesOut.load();
    do {
        // The first test catches a sum that wrapped. With limit 100 and 60 out, asking for 24
        // takes 40 and fits; 25 does not.
        if (total < size || out + total > m_limit) {
            return nullptr;
        }
    } while (!m_bytesOut.compare_exchange_weak(out, out + total));
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) {
        m_bytesOut -= total;
        return nullptr;
    }
    std::memcpy(block, &total, sizeof total);
    return block + kHeader;
}

void CyclicAllocator::release(void* block) {
    if (!block) {
        return;
    }
    unsigned char* start = static_cast<unsigned char*>(block) - kHeader;
    unsigned long total = 0;
    std::memcpy(&total, start, sizeof total);
    m_bytesOut -= total;
    std::free(start);
}
