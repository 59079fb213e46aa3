/*
 * Holds one frame's metadata and a private copy of its payload for the host to read. The setters
 * fill it before it is handed over. setData reuses the block it holds or takes one from the
 * allocator, and the destructor gives the block back. Either a block is held and m_data points
 * into it, or m_data is null and size and capacity are 0.
 */
#include "generic_multicast_media_packet.h"

#include <cstring>

#include "consistency_check.h"
#include "ffmpeg_glue.h"

namespace {

constexpr char kSourceUnit[] = "src/generic_multicast_media_packet";
constexpr std::uintptr_t kBackOffsetWordSize = sizeof(std::uint64_t);

}  // namespace

GenericMulticastMediaPacket::GenericMulticastMediaPacket(CyclicAllocator* allocator)
    : m_data(nullptr),
      m_dataSize(0),
      m_capacity(0),
      m_allocator(allocator),
      m_timestamp(~std::uint64_t(0)),
      m_type(ulocip::DATA_PACKET_OTHER),
      m_channelNumber(0),
      m_codecType(ulocip::CODEC_NONE),
      m_flags(0),
      m_cSeq(0) {}

GenericMulticastMediaPacket::~GenericMulticastMediaPacket() {
    releaseBlock();
}

std::uint64_t GenericMulticastMediaPacket::timestamp() const {
    return m_timestamp;
}

ulocip::DataPacketType GenericMulticastMediaPacket::type() const {
    return m_type;
}

// Null until a setData succeeds; the pointer holds until a larger payload replaces the block or
// the packet is destroyed.
const void* GenericMulticastMediaPacket::data() const {
    return m_data;
}

std::uint64_t GenericMulticastMediaPacket::dataSize() const {
    return static_cast<std::uint64_t>(m_dataSize);
}

unsigned int GenericMulticastMediaPacket::channelNumber() const {
    return m_channelNumber;
}

ulocip::CompressionType GenericMulticastMediaPacket::codecType() const {
    return m_codecType;
}

unsigned int GenericMulticastMediaPacket::flags() const {
    return m_flags;
}

unsigned int GenericMulticastMediaPacket::cSeq() const {
    return m_cSeq;
}

const void* GenericMulticastMediaPacket::extradata() const {
    return m_extradata.constData();
}

int GenericMulticastMediaPacket::extradataSize() const {
    return m_extradata.size();
}

void GenericMulticastMediaPacket::setTimestamp(std::uint64_t timestamp) {
    m_timestamp = timestamp;
}

void GenericMulticastMediaPacket::setType(ulocip::DataPacketType type) {
    m_type = type;
}

void GenericMulticastMediaPacket::setChannelNumber(std::uint32_t channelNumber) {
    m_channelNumber = channelNumber;
}

void GenericMulticastMediaPacket::setCodecType(AVCodecID codecId) {
    m_codecType = fromFfmpegCodecIdToUlo(codecId);
}

void GenericMulticastMediaPacket::setFlags(std::uint32_t flags) {
    m_flags = flags;
}

// The source must not lie in this packet's own payload: the old block may be released before the
// copy.
void GenericMulticastMediaPacket::setData(const std::uint8_t* data, std::int64_t dataSize) {
    CONSISTENCY_CHECK(kSourceUnit, dataSize > 0, "Wrong data size");
    if (dataSize <= 0) {
        return;
    }
    // Capacity is the size the block was taken for. After 1000 bytes, a frame of 400 reuses the
    // block, while one of 1500 needs a new one.
    if (m_data && dataSize > m_capacity) {
        releaseBlock();
    }
    // When allocation fails the packet is left with null data and size 0, even if it held a
    // payload before.
    if (!m_data && !takeBlock(dataSize)) {
        return;
    }
    std::memcpy(m_data, data, static_cast<std::size_t>(dataSize));
    m_dataSize = dataSize;
}

void GenericMulticastMediaPacket::setExtradata(const QByteArray& extradata) {
    m_extradata = extradata;
}

// Call only with no block held, because m_data is overwritten and is the sole way back to the
// block.
bool GenericMulticastMediaPacket::takeBlock(std::int64_t capacity) {
    auto* block = static_cast<std::uint8_t*>(
        m_allocator->allocate(static_cast<unsigned long>(capacity + kPacketBufferExtra)));
    if (!block) {
        return false;
    }
    // For an address that is a multiple of 32 the lead-in is 24 and the payload starts at 32. For
    // one 24 past a multiple it is 32, the payload starts at 40, and 32 of the 72 extra bytes
    // remain behind it.
    const auto blockAddress = reinterpret_cast<std::uintptr_t>(block);
    // 1 to 32, never 0: the back-offset word always fits in front of the payload.
    const std::uint64_t leadIn =
        kPayloadAlignment - (blockAddress + kBackOffsetWordSize) % kPayloadAlignment;
    std::memcpy(block + leadIn, &leadIn, kBackOffsetWordSize);
    m_data = block + leadIn + kBackOffsetWordSize;
    m_capacity = capacity;
    return true;
}

// Does nothing without a block, so a second call is harmless.
void GenericMulticastMediaPacket::releaseBlock() {
    if (!m_data) {
        return;
    }
    std::uint64_t leadIn = 0;
    std::memcpy(&leadIn, m_data - kBackOffsetWordSize, kBackOffsetWordSize);
    // The allocator needs the address it returned, so both the word and the recorded lead-in are
    // stepped back over.
    m_allocator->release(m_data - kBackOffsetWordSize - leadIn);
    m_data = nullptr;
    m_dataSize = 0;
    m_capacity = 0;
}
