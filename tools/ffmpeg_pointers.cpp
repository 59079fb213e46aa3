/*
 * Allocates the packet, then its payload; if either fails, the smart pointer frees what exists and
 * null is returned.
 */
#include "ffmpeg_pointers.h"

#include <cstring>

PacketPointer makePacketCopy(const void* data, int size) {
    PacketPointer packet(av_packet_alloc());
    if (!packet || size < 0 || av_new_packet(packet.get(), size) < 0) {
        return nullptr;
    }
    // With size 0 data is not read, so it may be null.
    if (size > 0) {
        std::memcpy(packet->data, data, static_cast<std::size_t>(size));
    }
    return packet;
}
