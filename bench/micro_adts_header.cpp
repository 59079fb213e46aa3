// What an AAC packet with an ADTS header costs before it becomes a media packet: the
// header decoded, the decoder configuration made from it, the header length taken.

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <array>
#include <cstdint>

#include "adts_header.h"

namespace {

// AAC LC, 48 kHz, two channels, no CRC, a frame of 371 bytes with its header.
constexpr std::array<std::uint8_t, 7> kHeader = {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x7F, 0xFC};

std::array<std::uint8_t, 371> frame() {
    std::array<std::uint8_t, 371> bytes{};
    for (std::size_t i = 0; i < kHeader.size(); ++i) {
        bytes[i] = kHeader[i];
    }
    return bytes;
}

void BM_AdtsDecode(benchmark::State& state) {
    const auto bytes = frame();
    for (auto _ : state) {
        AdtsHeader header;
        benchmark::DoNotOptimize(
            header.decodeFromFrame(bytes.data(), static_cast<int>(bytes.size())));
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(BM_AdtsDecode);

// The whole step as the reader takes it for every AAC packet, extradata array included.
void BM_AdtsDecodeEncodeLength(benchmark::State& state) {
    const auto bytes = frame();
    for (auto _ : state) {
        AdtsHeader header;
        QByteArray extradata;
        if (!header.decodeFromFrame(bytes.data(), static_cast<int>(bytes.size())) ||
            !header.encodeToFfmpegExtradata(&extradata)) {
            state.SkipWithError("the ADTS header did not decode and encode");
            break;
        }
        benchmark::DoNotOptimize(header.length());
        benchmark::DoNotOptimize(extradata.constData());
    }
}
BENCHMARK(BM_AdtsDecodeEncodeLength);

}  // namespace
