#include "ffmpeg_helper.h"

#include <QIODevice>

#include "ffmpeg_compat.h"

void KsFfmpegHelper::closeFfmpegIOContext(AVIOContext* context) {
    if (!context) {
        return;
    }
    QIODevice* device = static_cast<QIODevice*>(context->opaque);
    // The demuxer may have replaced the buffer it was given (probing grows it), so the
    // one to free is the context's current buffer, not the original.
    av_freep(&context->buffer);
    ffmpeg_compat::freeIoContext(&context);
    delete device;
}
