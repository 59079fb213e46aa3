/*
 * Closes AVIO contexts that own a QIODevice.
 */
#pragma once

struct AVIOContext;

class KsFfmpegHelper {
public:
    /* The caller's pointer dangles afterwards. */
    static void closeFfmpegIOContext(AVIOContext* context);
};
