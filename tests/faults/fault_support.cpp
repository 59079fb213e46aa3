/*
 * Takes the host's path through the plug-in and reduces the delivered packets to plain values that
 * tests can count. A HostCamera needs a loaded HostPlugin; its live reader then goes to
 * readPackets. A failed step throws nothing here: it shows as loaded() or ready() being false, or
 * as a null reader.
 */
#include "fault_support.h"

#include "packet_reading.h"
#include "test_streams.h"

namespace faults {

namespace {

// Keeps whether there was a payload, not its pointer, so a summary stays valid after its packet is
// released.
PacketSummary summaryOf(const ulocip::MediaDataPacket& packet) {
    return {packet.type(), packet.codecType(), packet.channelNumber(), packet.dataSize(),
            packet.data() != nullptr};
}

}  // namespace

std::string cameraUrl(const std::string& group, const std::string& path) {
    return "udp://" + group + ":" + std::to_string(kPort) + "/" + path;
}

HostPlugin::HostPlugin() {
    m_session.load(test_support::pluginPath());
}

HostCamera::HostCamera(const HostPlugin& plugin, const std::string& url, bool audio) {
    ulocip::CameraInfo info{};
    if (!plugin.loaded() || !plugin.session().checkAddress(url, "", "", &info)) {
        // Every early return leaves m_encoder null, which is what ready() reports.
        return;
    }
    m_camera.reset(plugin.session().discoveryManager()->createCameraManager(info));
    if (!m_camera) {
        return;
    }
    m_camera->setAudioEnabled(audio ? 1 : 0);
    ulocip::CameraMediaEncoder* encoder = nullptr;
    if (m_camera->getEncoder(0, &encoder) == ulocip::RESULT_OK && encoder) {
        // Holds the first interface only until the query is done; m_encoder keeps the second.
        const plugin_host::InterfaceRef<ulocip::CameraMediaEncoder> first(encoder);
        m_encoder = plugin_host::queryInterfaceRef<ulocip::CameraMediaEncoder2>(
            encoder, ulocip::IID_CameraMediaEncoder2);
    }
}

ulocip::StreamReader* HostCamera::openLiveStream() {
    return m_encoder ? m_encoder->getLiveStreamReader() : nullptr;
}

int packetsOf(const std::vector<PacketSummary>& packets, ulocip::DataPacketType type,
              std::optional<ulocip::CompressionType> codec) {
    int count = 0;
    for (const PacketSummary& packet : packets) {
        // Adds 1 for a match and 0 otherwise; without a codec, the type alone decides.
        count += packet.type == type && (!codec || packet.codec == *codec);
    }
    return count;
}

std::vector<PacketSummary> readPackets(ulocip::StreamReader* reader, int maxPackets,
                                       int* finalResult) {
    std::vector<PacketSummary> packets;
    const int result = test_support::readEachPacket(
        *reader, maxPackets, [&packets](const ulocip::MediaDataPacket& packet) {
            packets.push_back(summaryOf(packet));
        });
    if (finalResult) {
        *finalResult = result;
    }
    return packets;
}

}  // namespace faults
