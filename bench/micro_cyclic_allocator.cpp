// The ring allocator as the plug-in uses it: blocks taken on the reading thread and given
// back in order on the host's thread, at the same time.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "cyclic_allocator.h"
#include "generic_multicast_stream_reader.h"

namespace {

constexpr unsigned long kBlockSize = 37506 + 72;

void BM_AllocateRelease(benchmark::State& state) {
    CyclicAllocator allocator(GenericMulticastStreamReader::kReaderArenaSize);
    for (auto _ : state) {
        void* block = allocator.allocate(kBlockSize);
        benchmark::DoNotOptimize(block);
        allocator.release(block);
    }
}
BENCHMARK(BM_AllocateRelease);

// Blocks in flight between the reading thread and the host's thread; the host holds up
// to a queue's worth of packets, about a second of video.
class HandOver {
public:
    bool push(void* block) {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) == m_slots.size()) {
            return false;
        }
        m_slots[tail % m_slots.size()] = block;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }
    void* pop() {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire)) {
            return nullptr;
        }
        void* block = m_slots[head % m_slots.size()];
        m_head.store(head + 1, std::memory_order_release);
        return block;
    }

private:
    std::array<void*, 32> m_slots{};
    std::atomic<std::size_t> m_head{0};
    std::atomic<std::size_t> m_tail{0};
};

// Each iteration takes one block on this thread while a second thread gives blocks back.
void BM_AllocateHereReleaseThere(benchmark::State& state) {
    CyclicAllocator allocator(GenericMulticastStreamReader::kReaderArenaSize);
    HandOver handOver;
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (;;) {
            if (void* block = handOver.pop()) {
                allocator.release(block);
            } else if (done.load(std::memory_order_acquire)) {
                return;
            }
        }
    });
    for (auto _ : state) {
        void* block = nullptr;
        while (!(block = allocator.allocate(kBlockSize))) {
        }
        while (!handOver.push(block)) {
        }
    }
    done.store(true, std::memory_order_release);
    host.join();
    while (void* block = handOver.pop()) {
        allocator.release(block);
    }
}
BENCHMARK(BM_AllocateHereReleaseThere)->UseRealTime();

}  // namespace
