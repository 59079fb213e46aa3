/*
 * Translates the plug-in interface's codec, packet and sample types into names, and its codecs
 * into libavcodec ids. The codec functions share one table, so a codec's name and id come from the
 * same row; the other types use switches. A value that is not listed gives a fallback instead of
 * an error, so the names returned are never null.
 */
#include "reports/codec_names.h"

namespace plugin_host {

namespace {

struct CodecEntry {
    ulocip::CompressionType host;
    const char* name;
    AVCodecID ffmpeg;
};

// CODEC_NONE has a row so that it is reported by its own name and not as CODEC_UNKNOWN. That is
// why hasHostCodec has to exclude it explicitly.
constexpr CodecEntry kCodecs[] = {
    {ulocip::CODEC_NONE, "CODEC_NONE", AV_CODEC_ID_NONE},
    {ulocip::CODEC_MPEG2_VIDEO, "CODEC_MPEG2_VIDEO", AV_CODEC_ID_MPEG2VIDEO},
    {ulocip::CODEC_H263, "CODEC_H263", AV_CODEC_ID_H263},
    {ulocip::CODEC_MJPEG, "CODEC_MJPEG", AV_CODEC_ID_MJPEG},
    {ulocip::CODEC_MPEG4, "CODEC_MPEG4", AV_CODEC_ID_MPEG4},
    {ulocip::CODEC_H264, "CODEC_H264", AV_CODEC_ID_H264},
    {ulocip::CODEC_THEORA, "CODEC_THEORA", AV_CODEC_ID_THEORA},
    {ulocip::CODEC_PNG, "CODEC_PNG", AV_CODEC_ID_PNG},
    {ulocip::CODEC_GIF, "CODEC_GIF", AV_CODEC_ID_GIF},
    {ulocip::CODEC_MP2, "CODEC_MP2", AV_CODEC_ID_MP2},
    {ulocip::CODEC_MP3, "CODEC_MP3", AV_CODEC_ID_MP3},
    {ulocip::CODEC_AAC, "CODEC_AAC", AV_CODEC_ID_AAC},
    {ulocip::CODEC_AC3, "CODEC_AC3", AV_CODEC_ID_AC3},
    {ulocip::CODEC_DTS, "CODEC_DTS", AV_CODEC_ID_DTS},
    {ulocip::CODEC_PCM_S16LE, "CODEC_PCM_S16LE", AV_CODEC_ID_PCM_S16LE},
    {ulocip::CODEC_PCM_MULAW, "CODEC_PCM_MULAW", AV_CODEC_ID_PCM_MULAW},
    {ulocip::CODEC_VORBIS, "CODEC_VORBIS", AV_CODEC_ID_VORBIS},
};

// The entry lies in the static table, so the pointer stays valid; null means that the value has no
// row.
const CodecEntry* findCodec(ulocip::CompressionType codec) {
    for (const CodecEntry& entry : kCodecs) {
        if (entry.host == codec) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

const char* compressionTypeName(ulocip::CompressionType codec) {
    const CodecEntry* entry = findCodec(codec);
    return entry ? entry->name : "CODEC_UNKNOWN";
}

bool hasHostCodec(ulocip::CompressionType codec) {
    return codec != ulocip::CODEC_NONE && findCodec(codec) != nullptr;
}

// AV_CODEC_ID_NONE comes from the CODEC_NONE row as well as from a missing one.
// probeStreamParameters answers that id with null.
AVCodecID toFfmpegCodecId(ulocip::CompressionType codec) {
    const CodecEntry* entry = findCodec(codec);
    return entry ? entry->ffmpeg : AV_CODEC_ID_NONE;
}

const char* dataPacketTypeName(ulocip::DataPacketType type) {
    switch (type) {
        case ulocip::DATA_PACKET_AUDIO:
            return "audio";
        case ulocip::DATA_PACKET_VIDEO:
            return "video";
        case ulocip::DATA_PACKET_OTHER:
            break;
    }
    return "other";
}

// Takes a plain int, so numbers outside the enumeration can arrive here; they end up as
// SAMPLE_UNKNOWN.
const char* sampleTypeName(int sampleType) {
    switch (sampleType) {
        case ulocip::SAMPLE_U8:
            return "SAMPLE_U8";
        case ulocip::SAMPLE_S16:
            return "SAMPLE_S16";
        case ulocip::SAMPLE_S32:
            return "SAMPLE_S32";
        case ulocip::SAMPLE_FLOAT:
            return "SAMPLE_FLOAT";
    }
    return "SAMPLE_UNKNOWN";
}

}  // namespace plugin_host
