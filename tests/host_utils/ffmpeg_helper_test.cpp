// Disposal of a custom demuxer I/O context: buffer, context and device in one call. Run
// under AddressSanitizer, a leak or a double free of any of the three fails the run.
#include <gtest/gtest.h>

#include <cstring>

#include <QBuffer>
#include <QByteArray>

#include "ffmpeg_compat.h"
#include "ffmpeg_deleters.h"
#include "ffmpeg_helper.h"

namespace {

constexpr int kBufferSize = 32768;

// A device that tells when it is deleted.
class WatchedDevice : public QBuffer {
public:
    WatchedDevice(const QByteArray& content, bool* deleted) : m_deleted(deleted) {
        setData(content);
        open(QIODevice::ReadOnly);
    }
    ~WatchedDevice() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

int readFromDevice(void* opaque, std::uint8_t* buffer, int size) {
    const qint64 got = static_cast<QIODevice*>(opaque)->read(reinterpret_cast<char*>(buffer), size);
    return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
}

// The context owns the buffer once it is made.
AVIOContext* contextOver(QIODevice* device) {
    ffmpeg::BufferPointer buffer(static_cast<std::uint8_t*>(av_malloc(kBufferSize)));
    AVIOContext* context = buffer ? avio_alloc_context(buffer.get(), kBufferSize, 0, device,
                                                       readFromDevice, nullptr, nullptr)
                                  : nullptr;
    if (context) {
        buffer.release();
    }
    return context;
}

TEST(CloseFfmpegIoContext, FreesTheBufferAndTheContextAndDeletesTheDevice) {
    bool deleted = false;
    AVIOContext* context = contextOver(new WatchedDevice(QByteArray(100, 'x'), &deleted));
    ASSERT_NE(context, nullptr);
    KsFfmpegHelper::closeFfmpegIOContext(context);
    EXPECT_TRUE(deleted);
}

// Probing makes the context trade its buffer for a larger one: the one to free is the
// context's current buffer, not the one it was made with.
TEST(CloseFfmpegIoContext, FreesTheBufferThatProbingPutInPlace) {
    bool deleted = false;
    QByteArray content(300000, '\0');
    for (int i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 37);
    }
    AVIOContext* context = contextOver(new WatchedDevice(content, &deleted));
    ASSERT_NE(context, nullptr);
    unsigned char* const original = context->buffer;
    ffmpeg_compat::InputFormat* format = nullptr;
    av_probe_input_buffer(context, &format, "", nullptr, 0, 0);
    EXPECT_NE(context->buffer, original) << "probing kept its first buffer; nothing shown";
    KsFfmpegHelper::closeFfmpegIOContext(context);
    EXPECT_TRUE(deleted);
}

}  // namespace
