// The I/O context's deleter frees the buffer the context holds when it goes, which probing
// may have replaced: freeing the first one instead is a double free and leaves the other
// behind, both of which AddressSanitizer reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ffmpeg_compat.h"
#include "ffmpeg_deleters.h"

namespace {

constexpr int kBufferSize = 32768;
// Far more than the first buffer, so that probing must trade it for a larger one.
constexpr std::size_t kContentSize = 300000;

struct MemorySource {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

int readFromMemory(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<MemorySource*>(opaque);
    const std::size_t count =
        std::min(static_cast<std::size_t>(size), source->bytes.size() - source->position);
    if (count == 0) {
        return AVERROR_EOF;
    }
    std::memcpy(buffer, source->bytes.data() + source->position, count);
    source->position += count;
    return static_cast<int>(count);
}

TEST(FfmpegDeleters, IoContextFreesTheBufferThatProbingPutInPlace) {
    MemorySource source;
    for (std::size_t i = 0; i < kContentSize; ++i) {
        source.bytes.push_back(static_cast<std::uint8_t>(i * 37));
    }
    ffmpeg::BufferPointer buffer(static_cast<std::uint8_t*>(av_malloc(kBufferSize)));
    ASSERT_TRUE(buffer);
    ffmpeg::IoContextPointer context(avio_alloc_context(buffer.get(), kBufferSize, 0, &source,
                                                        readFromMemory, nullptr, nullptr));
    ASSERT_TRUE(context);
    const std::uint8_t* const original = buffer.release();
    ffmpeg_compat::InputFormat* format = nullptr;
    av_probe_input_buffer(context.get(), &format, "", nullptr, 0, 0);
    EXPECT_NE(context->buffer, original) << "probing kept its first buffer; nothing shown";
}

}  // namespace
