/*
 * Walks from a camera's address to a stream that can be read packet by packet. The constructor
 * stops at the first step that fails, leaving the reason in m_error and m_encoder empty, which is
 * how openStream knows to refuse. readOne may be called only after openStream has returned true,
 * because it uses the reader unchecked.
 */
#include "camera_session.h"

namespace bench {

CameraSession::CameraSession(const plugin_host::PluginSession& plugin, const std::string& url,
                             bool audio) {
    ulocip::CameraInfo info{};
    if (!plugin.checkAddress(url, "", "", &info)) {
        m_error = "address refused: " + url;
        return;
    }
    m_manager.reset(plugin.discoveryManager()->createCameraManager(info));
    if (!m_manager) {
        m_error = "no camera manager for " + url;
        return;
    }
    m_manager->setAudioEnabled(audio ? 1 : 0);
    ulocip::CameraMediaEncoder* encoder = nullptr;
    if (m_manager->getEncoder(0, &encoder) != ulocip::RESULT_OK || !encoder) {
        m_error = "no encoder for " + url;
        return;
    }
    // Owns the reference getEncoder gave out, so every return below drops it; m_encoder holds the
    // reference from its own query.
    const plugin_host::InterfaceRef<ulocip::CameraMediaEncoder> firstEncoder(encoder);
    m_encoder = plugin_host::queryInterfaceRef<ulocip::CameraMediaEncoder2>(
        encoder, ulocip::IID_CameraMediaEncoder2);
    if (!m_encoder) {
        m_error = "the encoder offers no live stream";
    }
}

bool CameraSession::openStream() {
    if (!m_encoder) {
        return false;
    }
    // Lets go of any earlier reader before asking the encoder for another.
    m_reader.reset();
    m_reader.reset(m_encoder->getLiveStreamReader());
    if (!m_reader) {
        m_error = "the live stream did not open";
    }
    return static_cast<bool>(m_reader);
}

bool CameraSession::readOne(StreamCounts* counts) {
    ulocip::MediaDataPacket* packet = nullptr;
    // The result is kept in the counts, so the caller can tell why reading ended.
    counts->lastResult = m_reader->getNextData(&packet);
    if (counts->lastResult != ulocip::RESULT_OK) {
        return false;
    }
    // Taken only after success; drops the packet on return, once its type and size are counted.
    const plugin_host::InterfaceRef<ulocip::MediaDataPacket> held(packet);
    switch (packet->type()) {
        case ulocip::DATA_PACKET_VIDEO:
            ++counts->videoPackets;
            break;
        case ulocip::DATA_PACKET_AUDIO:
            ++counts->audioPackets;
            break;
        default:
            ++counts->otherPackets;
            break;
    }
    counts->payloadBytes += packet->dataSize();
    return true;
}

}  // namespace bench
