/*
 * Drains a reader packet by packet, lending each to a callback, until a read fails or the limit is
 * reached.
 */
#include "packet_reading.h"

namespace test_support {

int readEachPacket(ulocip::StreamReader& reader, int maxPackets,
                   const std::function<void(const ulocip::MediaDataPacket&)>& keep) {
    int result = ulocip::RESULT_OK;
    for (int i = 0; i < maxPackets; ++i) {
        ulocip::MediaDataPacket* packet = nullptr;
        result = reader.getNextData(&packet);
        if (result != ulocip::RESULT_OK) {
            break;
        }
        keep(*packet);
        // The reference is given up here, so keep must be done with the packet when it returns.
        packet->releaseRef();
    }
    return result;
}

}  // namespace test_support
