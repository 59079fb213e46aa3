#include "cyclic_allocator.h"

#include <cassert>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

// Every block starts on a granule and spans whole granules, so payloads are 16-byte
// aligned like malloc's.
constexpr std::size_t kGranule = 16;

// Blocks tile the arena in address order; free neighbours are always merged, so no two
// free blocks are ever adjacent.
struct BlockHeader {
    std::size_t size;               // whole block, header included
    std::size_t previousSize : 63;  // of the block just before it in the arena; 0 for the first
    std::size_t inUse : 1;
};
static_assert(sizeof(BlockHeader) == kGranule, "a header is one granule");

// A free block is split only when the rest can still hold a header and a granule.
constexpr std::size_t kSmallestBlock = sizeof(BlockHeader) + kGranule;

std::size_t roundUpToGranule(std::size_t bytes) {
    return (bytes + kGranule - 1) / kGranule * kGranule;
}

struct AlignedDelete {
    void operator()(unsigned char* memory) const {
        ::operator delete(memory, std::align_val_t(kGranule));
    }
};

}  // namespace

// Next-fit over the arena: the search starts where the last block was taken and goes round
// the arena once. With blocks released roughly in order, the space ahead of the cursor is
// one free block and allocation is immediate, as in a plain ring; a block held long (a
// straggler) is stepped over instead of stopping the ring, and the space freed on either
// side of it is used again.
class CyclicAllocator::Arena {
public:
    explicit Arena(std::size_t requestedSize)
        : m_memory(static_cast<unsigned char*>(
              ::operator new(requestedSize, std::align_val_t(kGranule), std::nothrow))) {
        const std::size_t usable = requestedSize / kGranule * kGranule;
        if (!m_memory || usable < kSmallestBlock) {
            return;
        }
        m_size = usable;
        *blockAt(0) = BlockHeader{m_size, 0, 0};
    }

    std::size_t size() const { return m_size; }

    std::size_t bytesInUse() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytesInUse;
    }

    void* allocate(std::size_t payloadSize) {
        if (payloadSize > m_size) {
            return nullptr;
        }
        const std::size_t blockSize =
            sizeof(BlockHeader) + roundUpToGranule(payloadSize > 0 ? payloadSize : 1);
        std::lock_guard<std::mutex> lock(m_mutex);
        BlockHeader* block = findFreeBlock(blockSize);
        if (!block) {
            return nullptr;
        }
        take(block, blockSize);
        return block + 1;
    }

    void release(void* payload) {
        std::lock_guard<std::mutex> lock(m_mutex);
        BlockHeader* block = liveBlockOf(payload);
        if (!block) {
            return;
        }
        block->inUse = 0;
        m_bytesInUse -= block->size;
        BlockHeader* following = next(block);
        if (following && !following->inUse) {
            absorbNext(block);
        }
        if (block->previousSize != 0 && !previous(block)->inUse) {
            absorbNext(previous(block));
        }
    }

private:
    BlockHeader* blockAt(std::size_t offset) {
        return reinterpret_cast<BlockHeader*>(m_memory.get() + offset);
    }

    std::size_t offsetOf(const BlockHeader* block) const {
        return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(block) -
                                        m_memory.get());
    }

    // The block after this one in the arena, or null for the last.
    BlockHeader* next(BlockHeader* block) {
        const std::size_t offset = offsetOf(block) + block->size;
        return offset < m_size ? blockAt(offset) : nullptr;
    }

    BlockHeader* previous(BlockHeader* block) {
        return blockAt(offsetOf(block) - block->previousSize);
    }

    BlockHeader* nextRound(BlockHeader* block) {
        BlockHeader* following = next(block);
        return following ? following : blockAt(0);
    }

    BlockHeader* findFreeBlock(std::size_t blockSize) {
        if (m_size - m_bytesInUse < blockSize) {
            return nullptr;
        }
        BlockHeader* const start = blockAt(m_cursor);
        BlockHeader* block = start;
        do {
            if (!block->inUse && block->size >= blockSize) {
                return block;
            }
            block = nextRound(block);
        } while (block != start);
        return nullptr;
    }

    void take(BlockHeader* block, std::size_t blockSize) {
        if (block->size - blockSize >= kSmallestBlock) {
            BlockHeader* rest = blockAt(offsetOf(block) + blockSize);
            *rest = BlockHeader{block->size - blockSize, blockSize, 0};
            block->size = blockSize;
            setPreviousSizeOfNext(rest);
        }
        block->inUse = 1;
        m_bytesInUse += block->size;
        m_cursor = offsetOf(nextRound(block));
    }

    // Merges the free block after this one into it; the cursor never points into a block.
    void absorbNext(BlockHeader* block) {
        BlockHeader* following = next(block);
        if (m_cursor == offsetOf(following)) {
            m_cursor = offsetOf(block);
        }
        block->size += following->size;
        setPreviousSizeOfNext(block);
    }

    void setPreviousSizeOfNext(BlockHeader* block) {
        if (BlockHeader* following = next(block)) {
            following->previousSize = block->size;
        }
    }

    // The header of a block that allocate handed out and that was not released since, or
    // null for any other pointer (null included), which is then left alone.
    BlockHeader* liveBlockOf(void* payload) {
        const auto* bytes = static_cast<const unsigned char*>(payload);
        // An arena that could not be had holds no blocks (and no address to compare with).
        if (m_size == 0 || !bytes || bytes < m_memory.get() + sizeof(BlockHeader) ||
            bytes >= m_memory.get() + m_size ||
            static_cast<std::size_t>(bytes - m_memory.get()) % kGranule != 0) {
            return nullptr;
        }
        BlockHeader* block = static_cast<BlockHeader*>(payload) - 1;
        return block->inUse ? block : nullptr;
    }

    std::unique_ptr<unsigned char[], AlignedDelete> m_memory;
    std::size_t m_size = 0;
    std::size_t m_cursor = 0;  // offset of the block where the next search starts
    std::size_t m_bytesInUse = 0;
    mutable std::mutex m_mutex;
};

CyclicAllocator::CyclicAllocator(unsigned long arenaSize)
    : m_arena(std::make_unique<Arena>(arenaSize)) {}

CyclicAllocator::~CyclicAllocator() {
    assert(bytesInUse() == 0 && "a ring allocator was destroyed with blocks still out");
}

void* CyclicAllocator::allocate(unsigned long size) {
    return m_arena->allocate(size);
}

void CyclicAllocator::release(void* block) {
    m_arena->release(block);
}

unsigned long CyclicAllocator::arenaSize() const {
    return m_arena->size();
}

unsigned long CyclicAllocator::bytesInUse() const {
    return m_arena->bytesInUse();
}
