/*
 * Destroys an AVIO context together with its buffer and the QIODevice kept in its opaque field.
 */
#include "ffmpeg_helper.h"

#include <QIODevice>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

void KsFfmpegHelper::closeFfmpegIOContext(AVIOContext* context) {
    if (!context) {
        return;
    }
    // Read first, because avio_context_free nulls context.
    QIODevice* device = static_cast<QIODevice*>(context->opaque);
    av_freep(&context->buffer);
    avio_context_free(&context);
    delete device;
}
