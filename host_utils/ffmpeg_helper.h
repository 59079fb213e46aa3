#pragma once

struct AVIOContext;

struct KsFfmpegHelper {
    // Frees the context's current buffer and the context, and deletes the QIODevice
    // that is its opaque pointer. A null context does nothing.
    static void closeFfmpegIOContext(AVIOContext* context);
};
