#include "ffmpeg_helper.h"

#include <QIODevice>

extern "C" {
#include <libavformat/avio.h>
#include <libavformat/version.h>
#include <libavutil/mem.h>
}

void KsFfmpegHelper::closeFfmpegIOContext(AVIOContext* context) {
    if (!context) {
        return;
    }
    QIODevice* device = static_cast<QIODevice*>(context->opaque);
    // The demuxer may have replaced the buffer it was given (probing grows it), so the
    // one to free is the context's current buffer, not the original.
    av_freep(&context->buffer);
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(57, 80, 100)
    avio_context_free(&context);
#else
    av_freep(&context);
#endif
    delete device;
}
