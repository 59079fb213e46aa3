/*
 * Gives the ingest tests a stream to receive and turns what the reader delivers into plain values
 * they can compare. The fixture's reader and its sender share kGroup and kPort, so what send()
 * puts on the network is what the reader listens for. sendAndOpen() starts the sender first, so
 * the stream is already under way when the reader opens.
 */
#include "ingest_support.h"

#include <algorithm>

#include "network_namespace.h"
#include "packet_reading.h"
#include "test_streams.h"

namespace ingest_test {

QUrl cameraUrl() {
    return QUrl(QString("udp://%1:%2/camera1").arg(kGroup).arg(kPort));
}

std::vector<Delivered> readUntilFailure(GenericMulticastStreamReader& reader, int* finalResult,
                                        int maxPackets) {
    std::vector<Delivered> delivered;
    const int result = test_support::readEachPacket(
        reader, maxPackets, [&delivered](const ulocip::MediaDataPacket& packet) {
            // The cast is unchecked: it relies on the reader delivering packets that really are
            // MediaDataPacket2, the type that carries the extradata.
            const auto& packet2 = static_cast<const ulocip::MediaDataPacket2&>(packet);
            const auto* payload = static_cast<const std::uint8_t*>(packet.data());
            const auto* extradata = static_cast<const std::uint8_t*>(packet2.extradata());
            // Payload and extradata are copied byte by byte because the packet is released once it
            // has been read.
            delivered.push_back(
                {packet.type(), packet.channelNumber(), packet.codecType(), packet.flags(),
                 static_cast<std::int64_t>(packet.timestamp()),
                 std::vector<std::uint8_t>(payload, payload + packet.dataSize()),
                 std::vector<std::uint8_t>(extradata, extradata + packet2.extradataSize())});
        });
    if (finalResult) {
        *finalResult = result;
    }
    return delivered;
}

int packetsOfType(const std::vector<Delivered>& packets, ulocip::DataPacketType type) {
    return static_cast<int>(std::count_if(packets.begin(), packets.end(),
                                          [type](const Delivered& p) { return p.type == type; }));
}

test_support::BackgroundSender::Options repeated(int repetitions, unsigned pauseMicroseconds) {
    test_support::BackgroundSender::Options options;
    options.repetitions = repetitions;
    options.pauseMicroseconds = pauseMicroseconds;
    return options;
}

void LiveStreamFixture::SetUp() {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
}

bool LiveStreamFixture::send(const std::string& path,
                             test_support::BackgroundSender::Options options) {
    if (path.empty()) {
        ADD_FAILURE() << "no test stream to send";
        return false;
    }
    // Stops the earlier sender before the next one is built. The assignment alone would construct
    // the new sender first, and for a moment two streams would mix on the same group and port.
    sender.reset();
    sender = std::make_unique<test_support::BackgroundSender>(
        kGroup, kPort, test_support::readFile(path), options);
    return true;
}

bool LiveStreamFixture::sendAndOpen(const std::string& path,
                                    test_support::BackgroundSender::Options options) {
    return send(path, options) && reader.open();
}

}  // namespace ingest_test
