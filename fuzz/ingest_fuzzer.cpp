// Whatever anyone sends to the group reaches the demuxer: the input, cut into datagrams
// (see datagram_feed.h), goes through the fuzzing socket, the receive device, the
// reader's open with its probing, and getNextData until the stream ends. Packets are held
// a while and released out of order, as a host does, before the reader goes away.
#include <cstddef>
#include <cstdint>
#include <deque>

#include <QUrl>
#include <QtGlobal>

extern "C" {
#include <libavutil/log.h>
}

#include "datagram_feed.h"
#include "fuzz_check.h"
#include "generic_multicast_stream_reader.h"

namespace {

constexpr int kMaxPackets = 20000;
constexpr std::size_t kPacketsHeld = 16;

void ignoreMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

std::uint8_t touchEveryByte(const ulocip::MediaDataPacket2& packet) {
    std::uint8_t sum = 0;
    const auto* payload = static_cast<const std::uint8_t*>(packet.data());
    for (std::uint64_t i = 0; i < packet.dataSize(); ++i) {
        sum ^= payload[i];
    }
    const auto* extradata = static_cast<const std::uint8_t*>(packet.extradata());
    for (int i = 0; i < packet.extradataSize(); ++i) {
        sum ^= extradata[i];
    }
    return sum;
}

void checkPacket(const ulocip::MediaDataPacket2& packet) {
    FUZZ_CHECK(packet.type() == ulocip::DATA_PACKET_VIDEO ||
               packet.type() == ulocip::DATA_PACKET_AUDIO);
    FUZZ_CHECK((packet.data() == nullptr) == (packet.dataSize() == 0));
    FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(packet.data()) % 32 == 0);
    FUZZ_CHECK(packet.extradata() != nullptr && packet.extradataSize() >= 0);
    FUZZ_CHECK(packet.type() == ulocip::DATA_PACKET_VIDEO || packet.flags() == 0);
}

void releaseAll(std::deque<ulocip::MediaDataPacket2*>* held) {
    // Newest first: the ring gets its blocks back in an order it did not hand them out.
    while (!held->empty()) {
        held->back()->releaseRef();
        held->pop_back();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    // Consistency checks report to the host's log and carry on; they are no finding here.
    qInstallMessageHandler(ignoreMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::DatagramFeed::instance().load(data, size);
    GenericMulticastStreamReader reader(QUrl("udp://239.1.1.1:5000/camera1"));
    if (!reader.open()) {
        return 0;
    }
    reader.setAudioEnabled(true);
    std::deque<ulocip::MediaDataPacket2*> held;
    volatile std::uint8_t sink = 0;
    int result = ulocip::RESULT_OK;
    for (int i = 0; i < kMaxPackets; ++i) {
        ulocip::MediaDataPacket* packet = nullptr;
        result = reader.getNextData(&packet);
        if (result != ulocip::RESULT_OK) {
            break;
        }
        FUZZ_CHECK(packet != nullptr);
        auto* packet2 = static_cast<ulocip::MediaDataPacket2*>(packet);
        checkPacket(*packet2);
        sink = sink ^ touchEveryByte(*packet2);
        held.push_back(packet2);
        if (held.size() > kPacketsHeld) {
            held.front()->releaseRef();
            held.pop_front();
        }
    }
    FUZZ_CHECK(result == ulocip::RESULT_OK || result == ulocip::RESULT_READ_FAILED);
    releaseAll(&held);
    return 0;
}
