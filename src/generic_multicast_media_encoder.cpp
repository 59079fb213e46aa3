/*
 * Answers the host's queries about one camera's stream and hands out its stream reader. The first
 * live stream request makes the reader from the manager's URL; later requests reopen that same
 * object. The audio format comes from the reader too, so it can be asked for only after such a
 * request.
 */
#include "generic_multicast_media_encoder.h"

#include <cstring>
#include <new>

#include <QString>
#include <QUrl>

#include "generic_multicast_camera_manager.h"
#include "generic_multicast_stream_reader.h"

GenericMulticastMediaEncoder::GenericMulticastMediaEncoder(
    GenericMulticastCameraManager* cameraManager)
    : m_cameraManager(cameraManager) {}

GenericMulticastMediaEncoder::~GenericMulticastMediaEncoder() = default;

// The buffer must hold urlLength() + 1 bytes, since the terminator is added after a copy by
// length.
int GenericMulticastMediaEncoder::getMediaUrl(char* urlBuffer) const {
    const std::size_t length = m_cameraManager->urlLength();
    std::memcpy(urlBuffer, m_cameraManager->info().url, length);
    urlBuffer[length] = '\0';
    return ulocip::RESULT_OK;
}

int GenericMulticastMediaEncoder::getResolutionList(ulocip::ResolutionInfo*, int* count) const {
    *count = 0;
    return ulocip::RESULT_OK;
}

int GenericMulticastMediaEncoder::getMaxBitrate(int* bitrate) const {
    *bitrate = 0;
    return ulocip::RESULT_OK;
}

int GenericMulticastMediaEncoder::setResolution(const ulocip::Resolution&) {
    return ulocip::RESULT_OK;
}

int GenericMulticastMediaEncoder::setFps(const float&, float*) {
    return ulocip::RESULT_OK;
}

int GenericMulticastMediaEncoder::setBitrate(int, int*) {
    return ulocip::RESULT_OK;
}

ulocip::StreamReader* GenericMulticastMediaEncoder::getLiveStreamReader() {
    if (!m_reader && !createReader()) {
        return nullptr;
    }
    // Every request restarts reception: open() drops whatever the reader had before.
    if (!m_reader->open()) {
        // The reader is kept after a failed open, so the next request only tries open() again.
        return nullptr;
    }
    // Taken from the manager at each request, so a changed audio setting applies from the next
    // one.
    m_reader->setAudioEnabled(m_cameraManager->isAudioEnabled());
    // This reference is the caller's to release; the encoder's own stays untouched.
    m_reader->addRef();
    return m_reader.get();
}

// Readiness means that a reader exists, not that its open succeeded.
int GenericMulticastMediaEncoder::getAudioFormat(ulocip::AudioFormat* audioFormat) const {
    if (!m_reader) {
        return ulocip::RESULT_NOT_READY;
    }
    *audioFormat = m_reader->audioFormat();
    return ulocip::RESULT_OK;
}

bool GenericMulticastMediaEncoder::createReader() {
    const ulocip::CameraInfo& info = m_cameraManager->info();
    try {
        const QUrl url(QString::fromUtf8(info.url, static_cast<int>(m_cameraManager->urlLength())),
                       QUrl::TolerantMode);
        // The reader's initial reference is this encoder's; the encoder destroys it
        // outright instead of releasing it.
        m_reader.reset(new GenericMulticastStreamReader(url));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
