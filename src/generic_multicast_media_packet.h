#pragma once

#include <cstdint>

#include <QByteArray>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "camera_integration.h"
#include "cyclic_allocator.h"
#include "ref_counted.h"

// One demultiplexed frame handed to the host. The payload lives in a block of the
// stream reader's ring allocator: 32-byte aligned, preceded by an 8-byte word that
// records how far back the block starts, and followed by at least 32 spare bytes.
class GenericMulticastMediaPacket
    : public ulopt::RefCounted<ulocip::MediaDataPacket2, ulocip::IID_MediaDataPacket,
                               ulocip::IID_MediaDataPacket2> {
public:
    // Room for the lead-in (at most 32 bytes), the back-offset word and the tail.
    static constexpr std::int64_t kPacketBufferExtra = 72;
    static constexpr std::uintptr_t kPayloadAlignment = 32;

    // The allocator must outlive the packet; the packet gives its block back to it.
    explicit GenericMulticastMediaPacket(CyclicAllocator* allocator);
    ~GenericMulticastMediaPacket() override;
    GenericMulticastMediaPacket(const GenericMulticastMediaPacket&) = delete;
    GenericMulticastMediaPacket& operator=(const GenericMulticastMediaPacket&) = delete;

    std::uint64_t timestamp() const override;
    ulocip::DataPacketType type() const override;
    const void* data() const override;
    std::uint64_t dataSize() const override;
    unsigned int channelNumber() const override;
    ulocip::CompressionType codecType() const override;
    unsigned int flags() const override;
    unsigned int cSeq() const override;
    const void* extradata() const override;
    int extradataSize() const override;

    void setTimestamp(std::uint64_t timestamp);
    void setType(ulocip::DataPacketType type);
    void setChannelNumber(std::uint32_t channelNumber);
    void setCodecType(AVCodecID codecId);
    void setFlags(std::uint32_t flags);
    void setData(const std::uint8_t* data, std::int64_t dataSize);
    void setExtradata(const QByteArray& extradata);

private:
    bool takeBlock(std::int64_t capacity);
    void releaseBlock();

    std::uint8_t* m_data;
    std::int64_t m_dataSize;
    std::int64_t m_capacity;
    CyclicAllocator* const m_allocator;
    std::uint64_t m_timestamp;
    ulocip::DataPacketType m_type;
    std::uint32_t m_channelNumber;
    ulocip::CompressionType m_codecType;
    std::uint32_t m_flags;
    std::uint32_t m_cSeq;
    QByteArray m_extradata;
};
