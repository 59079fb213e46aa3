#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QUrl>

#include "camera_integration.h"
#include "common_ref_manager.h"
#include "cyclic_allocator.h"
#include "ffmpeg_deleters.h"
#include "stream_timeline.h"

class GenericMulticastIoDevice;

// The live-stream reader of one camera: a demuxing context over a multicast receive
// device, the stream layout, and the ring allocator of its packets' payloads.
class GenericMulticastStreamReader : public ulocip::StreamReader {
public:
    static constexpr unsigned long kReaderArenaSize = 4194304;
    static constexpr int kAvioBufferSize = 32768;

    // Out-record of packet preprocessing.
    struct Extras {
        QByteArray extradata;
    };

    explicit GenericMulticastStreamReader(const QUrl& url);
    ~GenericMulticastStreamReader() override;

    void* queryInterface(const ulopl::ULO_GUID& interfaceId) override;
    unsigned int addRef() override;
    unsigned int releaseRef() override;
    int getNextData(ulocip::MediaDataPacket** packet) override;
    void interrupt() override;

    bool open();
    void close();
    ulocip::AudioFormat audioFormat() const;
    void setAudioEnabled(bool enabled);

    // Demuxer stream index -> host channel: video streams first, then audio streams,
    // each in index order; repeated nonzero stream ids and unknown types are passed over.
    using ChannelMap = std::map<std::int64_t, std::int64_t>;
    static ChannelMap numberChannels(const AVFormatContext& context);
    static ulocip::AudioFormat audioFormatOf(const AVCodecParameters& parameters);

private:
    // Releases the I/O context (with its buffer and device) before the demuxer itself.
    struct DemuxingContextCloser {
        void operator()(AVFormatContext* context) const;
    };
    using DemuxingContext = std::unique_ptr<AVFormatContext, DemuxingContextCloser>;

    using Clock = std::chrono::steady_clock;

    bool openDemuxingContext();
    int readNextPacket(ulocip::MediaDataPacket** packet);
    bool readingMustStop() const;
    void restartPacketDeadline();
    int endStream();
    bool layoutChanged(const AVPacket& packet) const;
    AVIOContext* makeIoContext() const;
    bool openInput(DemuxingContext context);
    bool initLayout();
    void resetAudioFormat();

    bool isPacketOk(const AVPacket& packet) const;
    bool isPacketStreamOk(const AVPacket& packet) const;
    bool isPacketDataTypeOk(const AVPacket& packet) const;
    bool isPacketTimestampOk(const AVPacket& packet) const;
    std::optional<std::int64_t> packetTimestamp(const AVPacket& packet);
    std::uint32_t packetFlags(const AVPacket& packet) const;
    ulocip::DataPacketType packetDataType(const AVPacket& packet) const;
    std::int64_t packetChannelNumber(const AVPacket& packet) const;
    bool hasAdtsHeader(const AVPacket& packet);
    bool preprocessPacket(const AVPacket& packet, const std::uint8_t** payload, int* size,
                          Extras* extras);
    bool removeAdtsHeaderAndFillExtradata(const AVPacket& packet, const std::uint8_t** payload,
                                          int* size, Extras* extras);
    const AVStream& packetStream(const AVPacket& packet) const;
    ulocip::MediaDataPacket* makeMediaPacket(const AVPacket& packet, std::int64_t timestamp,
                                             const std::uint8_t* payload, int size,
                                             const Extras& extras);

    ulopt::CommonRefManager m_refManager;
    std::atomic<bool> m_interrupted;
    QUrl m_url;
    CyclicAllocator m_allocator;
    DemuxingContext m_formatContext;
    ChannelMap m_streamIndexToChannelNumber;
    ulocip::AudioFormat m_audioFormat;
    bool m_audioEnabled;
    // Reused by every read, so that reading costs no allocation of our own.
    ffmpeg::PacketPointer m_demuxerPacket;
    // The device of the open context, owned by its I/O context; null without a context.
    GenericMulticastIoDevice* m_device = nullptr;
    // An open, and each getNextData, must have an accepted packet by then.
    Clock::time_point m_packetDeadline;
    // The codec identifier of every stream of the layout, by stream index.
    std::vector<int> m_layoutCodecs;
    // The timestamps of this opening's packets, made one continuous timeline.
    StreamTimeline m_timeline;
};
