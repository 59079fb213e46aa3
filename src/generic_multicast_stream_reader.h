#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QUrl>

#include "camera_integration.h"
#include "cyclic_allocator.h"
#include "ffmpeg_deleters.h"
#include "ref_counted.h"
#include "stream_timeline.h"

class GenericMulticastIoDevice;

// The live-stream reader of one camera: a demuxing context over a multicast receive
// device, the stream layout, and the ring allocator of its packets' payloads.
//
// Calls that may overlap: interrupt, from any thread at any time, also while another thread
// is inside open or getNextData; it only sets the interrupted switch and never blocks. All
// the other calls (construction, open, setAudioEnabled, audioFormat, getNextData,
// destruction) come one at a time: open and the destructor free the demuxing context that
// getNextData reads, and the host and the encoder never let them overlap.
//
// What interrupt promises: a running open or getNextData returns within a few hundred
// milliseconds, whether data flows or not (the device waits in slices of
// GenericMulticastIoDevice::kWaitSlice, and the demuxer's callbacks ask the switch); the
// open fails, and getNextData answers RESULT_INTERRUPTED, now and until the next open. open
// clears the switch as it begins, so an interrupt that comes during an open ends that open.
//
// Deadline: an open, and each getNextData, that has no accepted packet within
// ulocip::kLiveStreamReceiveTimeout fails, whether the network is silent or brings data that
// makes no packet; getNextData then answers RESULT_READ_FAILED until the next open. So does
// a stream whose layout changed after the open (a stream added, a codec changed).
//
// Packets: each packet handed out belongs to the host, which may release it on any thread,
// also while getNextData runs; its payload goes back to the reader's ring allocator, so every
// packet must be released before the reader is destroyed.
class GenericMulticastStreamReader
    : public ulopt::RefCounted<ulocip::StreamReader, ulocip::IID_StreamReader> {
public:
    static constexpr unsigned long kReaderArenaSize = 4194304;
    static constexpr int kAvioBufferSize = 32768;
    // Video and audio streams that one layout numbers at most: a camera sends a few. Those
    // past it, and every stream that is neither video nor audio, are skipped unread, so
    // that tables naming hundreds cost neither the memory nor the time of their decoders.
    static constexpr std::size_t kMostChannels = 64;

    // Out-record of packet preprocessing.
    struct Extras {
        QByteArray extradata;
    };

    explicit GenericMulticastStreamReader(const QUrl& url);
    ~GenericMulticastStreamReader() override;

    int getNextData(ulocip::MediaDataPacket** packet) override;
    void interrupt() override;

    bool open();
    void close();
    ulocip::AudioFormat audioFormat() const;
    void setAudioEnabled(bool enabled);

    // Demuxer stream index -> host channel: video streams first, then audio streams,
    // each in index order; skipped streams, repeated nonzero stream ids and unknown types
    // are passed over.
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
    bool chooseStreams(std::optional<unsigned> program);
    int readNextPacket(ulocip::MediaDataPacket** packet);
    bool readingMustStop() const;
    void restartPacketDeadline();
    int endStream();
    // The device of the open context, owned by its I/O context; null without a context.
    GenericMulticastIoDevice* device() const;
    bool layoutChanged(const AVPacket& packet) const;
    AVIOContext* makeIoContext() const;
    bool openInput(DemuxingContext context);
    bool initLayout();
    void resetAudioFormat();

    bool isPacketOk(const AVPacket& packet) const;
    bool isPacketStreamOk(const AVPacket& packet) const;
    bool isPacketDataTypeOk(const AVPacket& packet) const;
    bool isPacketTimestampOk(const AVPacket& packet) const;
    std::int64_t streamTimestamp(const AVPacket& packet) const;
    std::optional<std::int64_t> packetTimestamp(const AVPacket& packet);
    void followPacket(const AVPacket& packet, const Extras& extras);
    void learnAudioFormat(const AVPacket& packet, const Extras& extras);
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

    // The interrupted switch: set by interrupt (from any thread) and by close, cleared by open.
    // While it is set nothing is read: getNextData answers RESULT_INTERRUPTED, and the
    // device's stop request and the demuxer's callbacks end any read in progress.
    std::atomic<bool> m_interrupted;
    QUrl m_url;
    CyclicAllocator m_allocator;
    DemuxingContext m_formatContext;
    ChannelMap m_streamIndexToChannelNumber;
    ulocip::AudioFormat m_audioFormat;
    bool m_audioEnabled;
    // Reused by every read, so that reading costs no allocation of our own.
    ffmpeg::PacketPointer m_demuxerPacket;
    // An open, and each getNextData, must have an accepted packet by then.
    Clock::time_point m_packetDeadline;
    // The codec identifier of every stream of the layout, by stream index.
    std::vector<int> m_layoutCodecs;
    // Where each stream's next frame starts, in its time base, by stream index: its last
    // delivered frame's timestamp plus that frame's duration, or AV_NOPTS_VALUE. A frame
    // without a timestamp of its own (the demuxer stamps only the first of the frames that
    // came in one unit, when it does not know their duration yet) takes it.
    std::vector<std::int64_t> m_nextTimestamps;
    // The stream that gives the audio format, or -1: the last numbered audio stream.
    int m_audioFormatStream;
    // The timestamps of this opening's packets, made one continuous timeline.
    StreamTimeline m_timeline;
};
