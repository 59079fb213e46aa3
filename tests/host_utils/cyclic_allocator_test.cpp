/*
 * Drives CyclicAllocator from the outside through allocate, release and bytesInUse. Blocks that
 * could be overwritten are filled with a pattern and checked before they are released, so an
 * overlap shows up as damaged bytes. The single-threaded tests fix the order of releases to force
 * a refusal, a merge or a wrap, or draw it from a seeded generator. The last test passes filled
 * blocks through a locked queue to releasing threads. Apart from the death test, each test gives
 * back what it took before its allocator is destroyed, because the destructor stops a debug build
 * otherwise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "assertions.h"
#include "cyclic_allocator.h"

namespace {

// A live block with a fill pattern of its own, so that overlapping blocks show up as a
// changed pattern when the block is checked before its release.
struct Block {
    // Also the address to pass to release; a Block does not free its memory. Null stands for no
    // block in the threaded test.
    unsigned char* data;
    std::size_t size;
    unsigned char seed;
};

// Byte i holds seed + i modulo 256: with seed 250, byte 5 is 255 and byte 6 is 0. intact
// recomputes the same sequence, so both must change together.
Block fill(void* memory, std::size_t size, unsigned char seed) {
    auto* bytes = static_cast<unsigned char*>(memory);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i);
    }
    return {bytes, size, seed};
}

bool intact(const Block& block) {
    for (std::size_t i = 0; i < block.size; ++i) {
        if (block.data[i] != static_cast<unsigned char>(block.seed + i)) {
            return false;
        }
    }
    return true;
}

constexpr unsigned long kSmallArena = 64 * 1024;

// Allocates blocks of one size until the arena answers null.
std::vector<void*> fillArena(CyclicAllocator& allocator, unsigned long size) {
    std::vector<void*> blocks;
    while (void* block = allocator.allocate(size)) {
        blocks.push_back(block);
        // Non-overlapping blocks of at least one byte cannot outnumber the arena's 65536 bytes, so
        // passing that count means null will not come and the loop has to be cut off.
        if (blocks.size() > kSmallArena) {
            ADD_FAILURE() << "the arena never filled up";
            break;
        }
    }
    return blocks;
}

TEST(CyclicAllocator, FullArenaAnswersNullAndRecoversWhenBlocksComeBack) {
    CyclicAllocator allocator(kSmallArena);
    std::vector<void*> blocks = fillArena(allocator, 1000);
    ASSERT_GE(blocks.size(), 50u) << "a 64 KiB arena holds many 1000-byte blocks";
    EXPECT_EQ(allocator.allocate(1000), nullptr);
    // Asked twice, since a refused request must not disturb the state that the next one sees.
    EXPECT_EQ(allocator.allocate(1000), nullptr) << "still full";

    // A block from the middle of a full arena leaves one hole that is large enough, so the next
    // request has to return exactly this address.
    allocator.release(blocks[10]);
    void* again = allocator.allocate(1000);
    EXPECT_EQ(again, blocks[10]) << "the one free space is used again";
    blocks[10] = again;

    for (void* block : blocks) {
        allocator.release(block);
    }
    EXPECT_EQ(allocator.bytesInUse(), 0u);
    void* whole = allocator.allocate(kSmallArena - 64);
    EXPECT_NE(whole, nullptr) << "all freed space merges back into one block";
    allocator.release(whole);
}

// A block still out would be a packet whose payload outlives its arena.
TEST(CyclicAllocatorDeathTest, DestroyedWithABlockStillOutStopsADebugBuild) {
    // The inner braces end the allocator's life while its block is out. EXPECT_DEATH runs them in
    // a child process, whose error output must match the text.
    REQUIRE_ASSERTIONS();
    EXPECT_DEATH(
        {
            CyclicAllocator allocator(kSmallArena);
            allocator.allocate(1000);
        },
        "destroyed with blocks still out");
}

TEST(CyclicAllocator, RefusesWhatCanNeverFitAndServesEmptyRequests) {
    CyclicAllocator allocator(kSmallArena);
    EXPECT_EQ(allocator.allocate(kSmallArena + 1), nullptr);
    // For the largest unsigned long, any addition for bookkeeping or rounding would wrap round to
    // a small size that appears to fit.
    EXPECT_EQ(allocator.allocate(~0ul), nullptr);
    void* first = allocator.allocate(0);
    void* second = allocator.allocate(0);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    allocator.release(first);
    allocator.release(second);
    allocator.release(nullptr);
    EXPECT_EQ(allocator.bytesInUse(), 0u);
}

// Freed neighbours must merge whichever of them comes back first.
TEST(CyclicAllocator, OutOfOrderReleasesMergeIntoOneSpace) {
    for (const std::vector<int>& order : std::vector<std::vector<int>>{{1, 2}, {2, 1}}) {
        CyclicAllocator allocator(kSmallArena);
        std::vector<void*> blocks = fillArena(allocator, 4000);
        ASSERT_GE(blocks.size(), 4u);
        const Block last = fill(blocks[3], 4000, 3);
        const Block first = fill(blocks[0], 4000, 7);
        for (int index : order) {
            allocator.release(blocks[index]);
        }
        // The arena was filled first, so blocks 1 and 2 are the one place where 8000 bytes can
        // come from. Blocks 0 and 3 border that place and would show a write past either end.
        void* merged = allocator.allocate(8000);
        EXPECT_EQ(merged, blocks[1]) << "two neighbouring 4000-byte spaces hold 8000 bytes";
        if (merged) {
            std::memset(merged, 0xEE, 8000);
        }
        EXPECT_TRUE(intact(first));
        EXPECT_TRUE(intact(last));
        allocator.release(merged);
        // Blocks 1 and 2 are already released; left in the list, they would be released a second
        // time below.
        blocks.erase(blocks.begin() + 1, blocks.begin() + 3);
        for (void* block : blocks) {
            allocator.release(block);
        }
    }
}

// Released in allocation order, as packets usually are, the blocks go round the arena and
// start again at its beginning.
TEST(CyclicAllocator, WrapsAroundWhenReleasedInOrder) {
    CyclicAllocator allocator(kSmallArena);
    std::deque<Block> live;
    std::vector<void*> firstRound;
    bool wrapped = false;
    unsigned char seed = 0;
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 700 to 1599 bytes. At most 17 blocks are live, at most 27183 bytes
        // together, so a refusal here is a failure.
        const std::size_t size = 700 + (round * 37) % 900;
        void* memory = allocator.allocate(size);
        ASSERT_NE(memory, nullptr) << "round " << round << " with " << live.size() << " live";
        // The first 30 sizes add up to 32595 bytes, about half the arena, so a walk round it
        // cannot be back at the start yet.
        if (round < 30) {
            firstRound.push_back(memory);
        } else if (memory == firstRound.front()) {
            wrapped = true;
        }
        live.push_back(fill(memory, size, ++seed));
        if (live.size() > 16) {
            ASSERT_TRUE(intact(live.front())) << "round " << round;
            allocator.release(live.front().data);
            live.pop_front();
        }
    }
    EXPECT_TRUE(wrapped) << "the arena's first block was never handed out again";
    for (const Block& block : live) {
        EXPECT_TRUE(intact(block));
        allocator.release(block.data);
    }
    EXPECT_EQ(allocator.bytesInUse(), 0u);
}

// Random sizes, random release order, and one block held for a long time (a packet the
// host keeps): nothing overlaps, and everything merges back in the end.
TEST(CyclicAllocator, RandomTrafficAroundAStragglerNeverOverlaps) {
    CyclicAllocator allocator(kSmallArena);
    // The fixed seed repeats the same sequence in every run, so a failing step can be reproduced.
    std::mt19937 random(12345);
    void* straggler = allocator.allocate(3000);
    ASSERT_NE(straggler, nullptr);
    const Block held = fill(straggler, 3000, 99);
    std::vector<Block> live;
    int refused = 0;
    for (int step = 0; step < 20000; ++step) {
        // About ten blocks live at a time, released in random order.
        if (live.size() < 8 || random() % 3 == 0) {
            const std::size_t size = 1 + random() % 4000;
            if (void* memory = allocator.allocate(size)) {
                live.push_back(fill(memory, size, static_cast<unsigned char>(step)));
            } else {
                // Not a failure by itself: the straggler and scattered holes can leave no single
                // space that is long enough.
                ++refused;
            }
        } else {
            const std::size_t index = random() % live.size();
            ASSERT_TRUE(intact(live[index])) << "step " << step;
            allocator.release(live[index].data);
            // The last entry fills the gap, which is cheap and harmless because the order of the
            // list does not matter.
            live[index] = live.back();
            live.pop_back();
        }
    }
    EXPECT_LT(refused, 20000 / 100) << "a quarter-full arena serves nearly every request";
    for (const Block& block : live) {
        EXPECT_TRUE(intact(block));
        allocator.release(block.data);
    }
    EXPECT_TRUE(intact(held));
    allocator.release(straggler);
    EXPECT_EQ(allocator.bytesInUse(), 0u);
    void* whole = allocator.allocate(kSmallArena - 64);
    EXPECT_NE(whole, nullptr);
    allocator.release(whole);
}

// The reader allocates on its thread while host threads drop packets on theirs. Run
// under ThreadSanitizer this also proves the allocator's own synchronisation.
TEST(CyclicAllocator, ConcurrentAllocateAndReleaseOnOtherThreads) {
    constexpr int kBlocks = 30000;
    constexpr int kReleasers = 3;
    CyclicAllocator allocator(256 * 1024);
    std::mutex queueMutex;
    std::deque<Block> queue;
    std::atomic<bool> producing{true};
    std::atomic<int> damaged{0};
    std::atomic<int> released{0};

    auto releaser = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (;;) {
            Block block{};
            {
                // The lock guards the queue alone. Checking and releasing happen after it is
                // dropped, so release can really coincide with allocate and with other releases.
                std::lock_guard<std::mutex> lock(queueMutex);
                if (queue.empty()) {
                    // producing turns false after the last push, and no push can happen while this
                    // lock is held, so an empty queue seen together with false stays empty.
                    if (!producing) {
                        return;
                    }
                } else {
                    // Not the oldest: packets are dropped in any order.
                    const std::size_t index = random() % std::min<std::size_t>(queue.size(), 8);
                    block = queue[index];
                    queue.erase(queue.begin() + static_cast<long>(index));
                }
            }
            if (!block.data) {
                std::this_thread::yield();
                continue;
            }
            // The check has to come before the release, after which the producer may be given the
            // same memory and refill it.
            damaged += intact(block) ? 0 : 1;
            allocator.release(block.data);
            ++released;
        }
    };
    std::vector<std::thread> releasers;
    for (int i = 0; i < kReleasers; ++i) {
        releasers.emplace_back(releaser, 100u + i);
    }

    int allocated = 0;
    int refused = 0;
    // The time limit turns a stalled run into a failed count below instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (allocated < kBlocks && std::chrono::steady_clock::now() < deadline) {
        const std::size_t size = 100 + (allocated * 131) % 1000;
        void* memory = allocator.allocate(size);
        if (!memory) {
            // The producer can outrun the releasers and fill the arena. allocated stays put, so
            // the same size is tried again after the yield.
            ++refused;
            std::this_thread::yield();
            continue;
        }
        // Filled before it is queued: once pushed, a releaser may check and free it at any moment.
        const Block block = fill(memory, size, static_cast<unsigned char>(allocated));
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(block);
        ++allocated;
    }
    // Must precede the joins, or the releasers would spin on an empty queue for good. The counters
    // are final once all have joined.
    producing = false;
    for (std::thread& thread : releasers) {
        thread.join();
    }

    EXPECT_EQ(allocated, kBlocks) << "the run ran out of time";
    EXPECT_EQ(released, allocated);
    EXPECT_EQ(damaged, 0) << "blocks overlapped";
    EXPECT_EQ(allocator.bytesInUse(), 0u);
    RecordProperty("refused", refused);
}

}  // namespace
