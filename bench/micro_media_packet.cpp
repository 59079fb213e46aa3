// The per-packet work of the media packet: placing a payload in a block of the reader's
// ring allocator and giving it back, as getNextData and the host's release do it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cyclic_allocator.h"
#include "generic_multicast_media_packet.h"
#include "generic_multicast_stream_reader.h"

namespace {

// A new packet per frame: allocate, place, copy, release.
void BM_PacketPerFrame(benchmark::State& state) {
    CyclicAllocator allocator(GenericMulticastStreamReader::kReaderArenaSize);
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        auto* packet = new GenericMulticastMediaPacket(&allocator);
        packet->setData(payload.data(), static_cast<std::int64_t>(payload.size()));
        benchmark::DoNotOptimize(packet->data());
        packet->releaseRef();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// An AAC frame, a P frame and a key frame of the 8 Mbit/s stream.
BENCHMARK(BM_PacketPerFrame)->Arg(370)->Arg(37506)->Arg(69206);

// The placement alone: a packet that already holds a large enough block keeps it.
void BM_SetDataIntoHeldBlock(benchmark::State& state) {
    CyclicAllocator allocator(GenericMulticastStreamReader::kReaderArenaSize);
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    auto* packet = new GenericMulticastMediaPacket(&allocator);
    for (auto _ : state) {
        packet->setData(payload.data(), static_cast<std::int64_t>(payload.size()));
        benchmark::DoNotOptimize(packet->data());
    }
    packet->releaseRef();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetDataIntoHeldBlock)->Arg(370)->Arg(37506);

}  // namespace
