/*
 * Connects FFmpeg's demuxer to the multicast device and translates FFmpeg's codec and sample
 * format ids into the host's. The demuxer pulls bytes through the read callback and polls the
 * interrupt callback, and both get the device as their opaque pointer. A stop request shows in
 * either one, so a demuxer that is waiting or reading can leave early.
 */
#include "ffmpeg_glue.h"

#include "generic_multicast_io_device.h"

int readFromIoDevice(void* opaque, std::uint8_t* buffer, int size) {
    auto* device = static_cast<GenericMulticastIoDevice*>(opaque);
    // A closed device would make QIODevice::read warn into the host's log.
    if (!device || !buffer || !device->isOpen()) {
        return -1;
    }
    // The device returns at most size bytes, so narrowing the result to int loses nothing. A stop
    // request replaces a failure but not data: bytes already read are still delivered.
    const int read = static_cast<int>(device->read(reinterpret_cast<char*>(buffer), qint64(size)));
    // AVERROR_EXIT, unlike a read error, makes the demuxer give up at once.
    return read < 0 && device->stopRequested() ? AVERROR_EXIT : read;
}

int checkIoDevice(void* opaque) {
    const auto* device = static_cast<const GenericMulticastIoDevice*>(opaque);
    // A missing device counts as ended, so the demuxer is interrupted rather than left polling.
    return !device || device->streamEnded() || device->stopRequested() ? 1 : 0;
}

int refuseNestedInput(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

ulocip::CompressionType fromFfmpegCodecIdToUlo(AVCodecID codecId) {
    switch (codecId) {
        case AV_CODEC_ID_MPEG2VIDEO:
            return ulocip::CODEC_MPEG2_VIDEO;
        case AV_CODEC_ID_H263:
            return ulocip::CODEC_H263;
        case AV_CODEC_ID_MJPEG:
            return ulocip::CODEC_MJPEG;
        case AV_CODEC_ID_MPEG4:
            return ulocip::CODEC_MPEG4;
        case AV_CODEC_ID_H264:
            return ulocip::CODEC_H264;
        case AV_CODEC_ID_THEORA:
            return ulocip::CODEC_THEORA;
        case AV_CODEC_ID_PNG:
            return ulocip::CODEC_PNG;
        case AV_CODEC_ID_GIF:
            return ulocip::CODEC_GIF;
        case AV_CODEC_ID_PCM_S16LE:
            return ulocip::CODEC_PCM_S16LE;
        case AV_CODEC_ID_PCM_MULAW:
            return ulocip::CODEC_PCM_MULAW;
        case AV_CODEC_ID_MP2:
            return ulocip::CODEC_MP2;
        case AV_CODEC_ID_MP3:
            return ulocip::CODEC_MP3;
        case AV_CODEC_ID_AAC:
            return ulocip::CODEC_AAC;
        case AV_CODEC_ID_AC3:
            return ulocip::CODEC_AC3;
        case AV_CODEC_ID_DTS:
            return ulocip::CODEC_DTS;
        case AV_CODEC_ID_VORBIS:
            return ulocip::CODEC_VORBIS;
        // A codec without a host counterpart is reported as CODEC_NONE, which callers have to
        // expect.
        default:
            return ulocip::CODEC_NONE;
    }
}

// Packed and planar variants share one answer, so the sample layout has to be taken from the
// FFmpeg format itself.
ulocip::SampleType fromFfmpegSampleFormatToUlo(AVSampleFormat sampleFormat) {
    switch (sampleFormat) {
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            return ulocip::SAMPLE_S16;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            return ulocip::SAMPLE_S32;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            return ulocip::SAMPLE_FLOAT;
        default:
            return ulocip::SAMPLE_U8;
    }
}
