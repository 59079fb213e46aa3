#include "generic_multicast_stream_reader.h"

#include <new>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "aac_config.h"
#include "adts_header.h"
#include "camera_address.h"
#include "consistency_check.h"
#include "ffmpeg_compat.h"
#include "ffmpeg_deleters.h"
#include "ffmpeg_glue.h"
#include "ffmpeg_helper.h"
#include "generic_multicast_io_device.h"
#include "generic_multicast_media_packet.h"
#include "live_stream_timing.h"

namespace {

constexpr char kSourceUnit[] = "src/generic_multicast_stream_reader";
constexpr int kLastKnownMediaType = AVMEDIA_TYPE_ATTACHMENT;
// How much of the stream the demuxer may read to learn its streams' parameters, in
// AV_TIME_BASE units: a live stream comes in real time, so this bounds the open's wait, and
// it stays well below the receive timeout that bounds every open.
constexpr std::int64_t kLongestAnalysis = 1 * AV_TIME_BASE;

class DemuxerPacketReleaser {
public:
    explicit DemuxerPacketReleaser(AVPacket* packet) : m_packet(packet) {}
    ~DemuxerPacketReleaser() { av_packet_unref(m_packet); }
    DemuxerPacketReleaser(const DemuxerPacketReleaser&) = delete;
    DemuxerPacketReleaser& operator=(const DemuxerPacketReleaser&) = delete;

private:
    AVPacket* m_packet;
};

// A stream is numbered unless its type is unknown to the layout, or it repeats the id
// of the stream admitted just before it (id 0 never counts as a repeat).
std::vector<unsigned> admittedStreamIndices(const AVFormatContext& context) {
    std::vector<unsigned> admitted;
    int previousId = -1;
    for (unsigned index = 0; index < context.nb_streams; ++index) {
        const AVStream& stream = *context.streams[index];
        if (static_cast<int>(stream.codecpar->codec_type) > kLastKnownMediaType) {
            continue;
        }
        if (stream.id != 0 && stream.id == previousId) {
            continue;
        }
        previousId = stream.id;
        admitted.push_back(index);
    }
    return admitted;
}

AVMediaType mediaTypeOf(const AVStream& stream) {
    return stream.codecpar->codec_type;
}

bool isVideoOrAudio(const AVStream& stream) {
    return mediaTypeOf(stream) == AVMEDIA_TYPE_VIDEO || mediaTypeOf(stream) == AVMEDIA_TYPE_AUDIO;
}

// Streams the demuxer may make of an input's tables: more than one program map table of
// the standard's 1021 bytes can list (201), so that a camera's own streams come however many
// unused ones its table lists before them. Past it no stream is made, and a packet of one
// ends the read. It bounds what tables naming thousands cost: the streams that they add
// after the open, while the analysis runs, are skipped only once it ends. (libavformat
// before 57.83 knows no such limit.)
constexpr std::int64_t kMostDemuxedStreams = 256;

// Frames of a video stream that the analysis waits for to estimate its frame rate, which a
// transport stream does not state. The host never asks for the rate, and a frame's duration
// comes from the codec's own rate where it states one (else from the estimate made of the
// frames analysed). Waiting for the demuxer's default of 20 frames held the open up to
// 0.7 s past the moment that every stream's parameters were known.
constexpr std::int64_t kFrameRateProbeFrames = 0;

bool boundAnalysis(AVFormatContext* context) {
    av_opt_set_int(context, "max_streams", kMostDemuxedStreams, 0);
    return av_opt_set_int(context, "analyzeduration", kLongestAnalysis, 0) >= 0 &&
           av_opt_set_int(context, "fpsprobesize", kFrameRateProbeFrames, 0) >= 0;
}

// The demuxer drops a skipped stream's packets unread. A skipped video or audio stream
// also becomes a data stream of no codec, so that the analysis neither opens a decoder for
// it nor waits for parameters that never come.
void skipStream(AVStream* stream) {
    stream->discard = AVDISCARD_ALL;
    if (isVideoOrAudio(*stream)) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
        stream->codecpar->codec_id = AV_CODEC_ID_NONE;
    }
}

// The program of a transport stream that the address chose (program=N); nullopt for all.
std::optional<unsigned> chosenProgram(const QUrl& url) {
    const multicast::CameraAddressReading reading = multicast::readCameraAddress(url);
    return reading.address ? reading.address->options.program : std::nullopt;
}

// Every other program is dropped by the demuxer unread, and every stream outside the chosen
// one skipped: the camera is that program alone. False when the input has no such program.
// Before the analysis the program may have no stream yet (a transport stream's demuxer
// reads only its first program map table to open); its streams come during the analysis,
// and this is done again after it.
bool keepProgramAlone(AVFormatContext* context, unsigned number) {
    const AVProgram* chosen = nullptr;
    for (unsigned index = 0; index < context->nb_programs; ++index) {
        AVProgram* program = context->programs[index];
        if (program->id >= 0 && unsigned(program->id) == number) {
            chosen = program;
        } else {
            program->discard = AVDISCARD_ALL;
        }
    }
    if (!chosen) {
        return false;
    }
    std::vector<bool> inProgram(context->nb_streams, false);
    for (unsigned index = 0; index < chosen->nb_stream_indexes; ++index) {
        if (chosen->stream_index[index] < context->nb_streams) {
            inProgram[chosen->stream_index[index]] = true;
        }
    }
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        if (!inProgram[index]) {
            skipStream(context->streams[index]);
        }
    }
    return true;
}

// Before the analysis, and again after it for the streams that it found: every stream that
// the host has no use for is skipped. A stream whose format the demuxer cannot tell
// (private data such as KLV metadata, or G.711 in a transport stream) would otherwise hold
// every packet back while the demuxer probes it, for up to its probe size of 5 MB: far
// longer than an open may take. Of video and audio, the first kMostChannels streams in
// index order are kept.
void skipStreamsWithoutUse(AVFormatContext* context) {
    std::size_t kept = 0;
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        AVStream* stream = context->streams[index];
        if (isVideoOrAudio(*stream) && kept < GenericMulticastStreamReader::kMostChannels) {
            ++kept;
        } else {
            skipStream(stream);
        }
    }
}

// A network stream may name other inputs (playlists, concat lists, image sequences);
// anyone who can send to the group could make us open local files that way.
bool forbidNestedInput(AVFormatContext* context) {
    context->io_open = refuseNestedInput;
    return av_opt_set(context, "protocol_whitelist", "none", 0) >= 0;
}

}  // namespace

void GenericMulticastStreamReader::DemuxingContextCloser::operator()(
    AVFormatContext* context) const {
    KsFfmpegHelper::closeFfmpegIOContext(context->pb);
    context->pb = nullptr;
    ffmpeg::InputContextDeleter()(context);
}

GenericMulticastStreamReader::GenericMulticastStreamReader(const QUrl& url)
    : m_interrupted(false),
      m_url(url),
      m_allocator(kReaderArenaSize),
      m_audioFormat(),
      m_audioEnabled(false),
      m_demuxerPacket(av_packet_alloc()),
      m_audioFormatStream(-1) {}

GenericMulticastStreamReader::~GenericMulticastStreamReader() {
    close();
}

void GenericMulticastStreamReader::interrupt() {
    m_interrupted.store(true, std::memory_order_seq_cst);
}

bool GenericMulticastStreamReader::readingMustStop() const {
    return m_interrupted.load(std::memory_order_seq_cst) || Clock::now() >= m_packetDeadline;
}

void GenericMulticastStreamReader::restartPacketDeadline() {
    m_packetDeadline = Clock::now() + ulocip::kLiveStreamReceiveTimeout;
}

bool GenericMulticastStreamReader::open() {
    close();
    m_interrupted.store(false, std::memory_order_seq_cst);
    restartPacketDeadline();
    m_timeline.reset();
    // Out of memory is a failed open like any other: the host gets false, never an
    // exception, and whatever was made so far is released on the way out.
    try {
        if (openDemuxingContext()) {
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    // A failed open keeps no socket, buffer or membership while the network goes on
    // sending; the interrupted switch stays as it is, so the next getNextData still tells
    // an interrupted open from a failed one.
    m_formatContext.reset();
    return false;
}

bool GenericMulticastStreamReader::openDemuxingContext() {
    DemuxingContext context(avformat_alloc_context());
    if (!context || !m_demuxerPacket) {
        return false;
    }
    AVIOContext* ioContext = makeIoContext();
    if (!ioContext) {
        return false;
    }
    context->pb = ioContext;
    context->interrupt_callback.callback = checkIoDevice;
    context->interrupt_callback.opaque = ioContext->opaque;
    if (!forbidNestedInput(context.get()) || !boundAnalysis(context.get()) ||
        !openInput(std::move(context))) {
        return false;
    }
    const std::optional<unsigned> program = chosenProgram(m_url);
    if (!chooseStreams(program)) {
        return false;
    }
    // An analysis cut short by the stop keeps what it found; the open still fails.
    if (avformat_find_stream_info(m_formatContext.get(), nullptr) < 0 || readingMustStop()) {
        return false;
    }
    chooseStreams(program);
    return initLayout();
}

// The streams of the chosen program, if any, and of those the ones that the host has a use
// for; false when there is no such program.
bool GenericMulticastStreamReader::chooseStreams(std::optional<unsigned> program) {
    if (program && !keepProgramAlone(m_formatContext.get(), *program)) {
        return false;
    }
    skipStreamsWithoutUse(m_formatContext.get());
    return true;
}

void GenericMulticastStreamReader::close() {
    m_formatContext.reset();
    m_interrupted.store(true, std::memory_order_seq_cst);
}

ulocip::AudioFormat GenericMulticastStreamReader::audioFormat() const {
    return m_audioFormat;
}

void GenericMulticastStreamReader::setAudioEnabled(bool enabled) {
    m_audioEnabled = enabled;
}

// Null when any part cannot be made, with nothing of this call left behind. On success
// the I/O context owns the buffer and the device: closeFfmpegIOContext releases all three.
AVIOContext* GenericMulticastStreamReader::makeIoContext() const {
    auto device = std::make_unique<GenericMulticastIoDevice>(m_url);
    device->setStopRequest([this] { return readingMustStop(); });
    // A device that failed to open is simply closed: the demuxer's open then fails.
    device->open(QIODevice::ReadOnly);
    ffmpeg::BufferPointer buffer(static_cast<std::uint8_t*>(av_malloc(kAvioBufferSize)));
    if (!buffer) {
        return nullptr;
    }
    AVIOContext* ioContext = avio_alloc_context(buffer.get(), kAvioBufferSize, 0, device.get(),
                                                readFromIoDevice, nullptr, nullptr);
    if (!ioContext) {
        return nullptr;
    }
    buffer.release();
    device.release();
    return ioContext;
}

bool GenericMulticastStreamReader::openInput(DemuxingContext context) {
    AVIOContext* ioContext = context->pb;
    // avformat_open_input frees the context it was given when it fails, but never a
    // caller's I/O context.
    AVFormatContext* opening = context.release();
    if (avformat_open_input(&opening, "", nullptr, nullptr) < 0) {
        KsFfmpegHelper::closeFfmpegIOContext(ioContext);
        return false;
    }
    m_formatContext.reset(opening);
    return true;
}

GenericMulticastStreamReader::ChannelMap GenericMulticastStreamReader::numberChannels(
    const AVFormatContext& context) {
    const std::vector<unsigned> admitted = admittedStreamIndices(context);
    ChannelMap channels;
    std::int64_t nextChannel = 0;
    for (AVMediaType numberedType : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        for (unsigned index : admitted) {
            const AVStream& stream = *context.streams[index];
            if (mediaTypeOf(stream) == numberedType && stream.discard != AVDISCARD_ALL) {
                channels[index] = nextChannel++;
            }
        }
    }
    return channels;
}

ulocip::AudioFormat GenericMulticastStreamReader::audioFormatOf(
    const AVCodecParameters& parameters) {
    ulocip::AudioFormat format{};
    format.codec = fromFfmpegCodecIdToUlo(parameters.codec_id);
    format.sampleRate = parameters.sample_rate;
    format.bitRate = static_cast<std::int32_t>(static_cast<std::uint32_t>(parameters.bit_rate));
    format.channels = ffmpeg_compat::channelCount(parameters);
    format.sampleType = fromFfmpegSampleFormatToUlo(static_cast<AVSampleFormat>(parameters.format));
    format.channelLayout = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(ffmpeg_compat::channelMask(parameters)));
    format.bitsPerCodedSample = parameters.bits_per_coded_sample;
    return format;
}

bool GenericMulticastStreamReader::initLayout() {
    resetAudioFormat();
    // A fresh layout: channels of an earlier opening must not carry over to new streams.
    m_streamIndexToChannelNumber = numberChannels(*m_formatContext);
    m_layoutCodecs.clear();
    for (unsigned index = 0; index < m_formatContext->nb_streams; ++index) {
        m_layoutCodecs.push_back(m_formatContext->streams[index]->codecpar->codec_id);
    }
    m_nextTimestamps.assign(m_formatContext->nb_streams, AV_NOPTS_VALUE);
    // The last audio stream in index order gives the format.
    m_audioFormatStream = -1;
    for (const auto& [index, channel] : m_streamIndexToChannelNumber) {
        const AVStream& stream = *m_formatContext->streams[index];
        if (mediaTypeOf(stream) == AVMEDIA_TYPE_AUDIO) {
            m_audioFormat = audioFormatOf(*stream.codecpar);
            m_audioFormatStream = int(index);
        }
    }
    return true;
}

void GenericMulticastStreamReader::resetAudioFormat() {
    m_audioFormat = ulocip::AudioFormat{};
}

int GenericMulticastStreamReader::getNextData(ulocip::MediaDataPacket** packet) {
    try {
        return readNextPacket(packet);
    } catch (const std::bad_alloc&) {
        // The frame is lost; the host asks for the live stream again.
        return ulocip::RESULT_READ_FAILED;
    }
}

int GenericMulticastStreamReader::readNextPacket(ulocip::MediaDataPacket** packet) {
    restartPacketDeadline();
    for (;;) {
        if (m_interrupted.load(std::memory_order_seq_cst)) {
            return ulocip::RESULT_INTERRUPTED;
        }
        // After a failed reopen: the host asks for the live stream again.
        if (!m_formatContext) {
            return ulocip::RESULT_READ_FAILED;
        }
        AVPacket& demuxed = *m_demuxerPacket;
        if (av_read_frame(m_formatContext.get(), &demuxed) < 0) {
            return endStream();
        }
        const DemuxerPacketReleaser releaser(&demuxed);
        // The host reopens the stream to learn the new layout.
        if (layoutChanged(demuxed)) {
            return endStream();
        }
        if (!isPacketOk(demuxed)) {
            continue;
        }
        const std::uint8_t* payload = demuxed.data;
        int size = demuxed.size;
        Extras extras;
        if (!preprocessPacket(demuxed, &payload, &size, &extras)) {
            continue;
        }
        const std::optional<std::int64_t> timestamp = packetTimestamp(demuxed);
        if (!timestamp) {
            continue;
        }
        followPacket(demuxed, extras);
        learnAudioFormat(demuxed, extras);
        *packet = makeMediaPacket(demuxed, *timestamp, payload, size, extras);
        return ulocip::RESULT_OK;
    }
}

// The stream stays ended: later calls fail at once, as after a silent network, until the
// host opens it again. An interrupt that ended the read is told as such.
int GenericMulticastStreamReader::endStream() {
    if (GenericMulticastIoDevice* const openDevice = device()) {
        openDevice->close();
    }
    return m_interrupted.load(std::memory_order_seq_cst) ? ulocip::RESULT_INTERRUPTED
                                                         : ulocip::RESULT_READ_FAILED;
}

GenericMulticastIoDevice* GenericMulticastStreamReader::device() const {
    return m_formatContext && m_formatContext->pb
               ? static_cast<GenericMulticastIoDevice*>(m_formatContext->pb->opaque)
               : nullptr;
}

// A stream that appeared after the open (late audio, a new program) or a stream whose
// codec changed: the channels and the audio format no longer describe the stream.
bool GenericMulticastStreamReader::layoutChanged(const AVPacket& packet) const {
    if (m_formatContext->nb_streams != m_layoutCodecs.size()) {
        return true;
    }
    const auto index = static_cast<unsigned>(packet.stream_index);
    return index < m_layoutCodecs.size() &&
           int(m_formatContext->streams[index]->codecpar->codec_id) != m_layoutCodecs[index];
}

ulocip::MediaDataPacket* GenericMulticastStreamReader::makeMediaPacket(const AVPacket& packet,
                                                                       std::int64_t timestamp,
                                                                       const std::uint8_t* payload,
                                                                       int size,
                                                                       const Extras& extras) {
    // Handed to the host with its initial reference; the host's last release deletes it.
    auto* mediaPacket = new GenericMulticastMediaPacket(&m_allocator);
    mediaPacket->setCodecType(packetStream(packet).codecpar->codec_id);
    mediaPacket->setTimestamp(static_cast<std::uint64_t>(timestamp));
    mediaPacket->setChannelNumber(static_cast<std::uint32_t>(packetChannelNumber(packet)));
    mediaPacket->setFlags(packetFlags(packet));
    mediaPacket->setType(packetDataType(packet));
    mediaPacket->setData(payload, size);
    mediaPacket->setExtradata(extras.extradata);
    return mediaPacket;
}

const AVStream& GenericMulticastStreamReader::packetStream(const AVPacket& packet) const {
    return *m_formatContext->streams[packet.stream_index];
}

bool GenericMulticastStreamReader::isPacketOk(const AVPacket& packet) const {
    return packet.size > 0 && isPacketDataTypeOk(packet) && isPacketTimestampOk(packet);
}

bool GenericMulticastStreamReader::isPacketStreamOk(const AVPacket& packet) const {
    if (packet.stream_index < 0 || m_streamIndexToChannelNumber.count(packet.stream_index) == 0) {
        return false;
    }
    CONSISTENCY_CHECK(kSourceUnit, m_formatContext,
                      "No AVFormatContext exists for provided AVPacket");
    if (!m_formatContext) {
        return false;
    }
    return static_cast<unsigned>(packet.stream_index) < m_formatContext->nb_streams &&
           m_formatContext->streams[packet.stream_index] != nullptr;
}

bool GenericMulticastStreamReader::isPacketDataTypeOk(const AVPacket& packet) const {
    if (!isPacketStreamOk(packet)) {
        return false;
    }
    switch (mediaTypeOf(packetStream(packet))) {
        case AVMEDIA_TYPE_AUDIO:
            return m_audioEnabled;
        case AVMEDIA_TYPE_VIDEO:
            return true;
        default:
            return false;
    }
}

bool GenericMulticastStreamReader::isPacketTimestampOk(const AVPacket& packet) const {
    return isPacketStreamOk(packet) && streamTimestamp(packet) != AV_NOPTS_VALUE;
}

// The decoding timestamp, else the presentation timestamp, else where the stream's last
// frame ended; AV_NOPTS_VALUE when there is none. Only for a packet whose stream is ok.
std::int64_t GenericMulticastStreamReader::streamTimestamp(const AVPacket& packet) const {
    if (packet.dts != AV_NOPTS_VALUE) {
        return packet.dts;
    }
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : m_nextTimestamps[packet.stream_index];
}

// Where the stream goes on after a delivered packet. The demuxer gives a frame's duration
// once it knows the stream's parameters; for AAC whose parameters it did not learn while
// analysing (data that began after the analysis), the frame's own header gives it.
void GenericMulticastStreamReader::followPacket(const AVPacket& packet, const Extras& extras) {
    const AVStream& stream = packetStream(packet);
    std::int64_t duration = packet.duration;
    if (duration <= 0 && stream.codecpar->codec_id == AV_CODEC_ID_AAC) {
        if (const std::optional<AacConfig> config = readAacConfig(extras.extradata)) {
            duration = av_rescale_q(AacConfig::kFrameSamples, AVRational{1, config->sampleRate},
                                    stream.time_base);
        }
    }
    std::int64_t next = AV_NOPTS_VALUE;
    if (duration <= 0 || __builtin_add_overflow(streamTimestamp(packet), duration, &next)) {
        next = AV_NOPTS_VALUE;
    }
    m_nextTimestamps[packet.stream_index] = next;
}

// An audio format that the analysis left unknown (its stream had no data then) is learned
// from the first frame whose header describes it, as FFmpeg's AAC decoder would give it.
void GenericMulticastStreamReader::learnAudioFormat(const AVPacket& packet, const Extras& extras) {
    if (packet.stream_index != m_audioFormatStream || m_audioFormat.sampleRate != 0) {
        return;
    }
    if (const std::optional<AacConfig> config = readAacConfig(extras.extradata)) {
        m_audioFormat.sampleRate = config->sampleRate;
        m_audioFormat.channels = config->channels;
        m_audioFormat.channelLayout =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(config->channelMask));
        m_audioFormat.sampleType = fromFfmpegSampleFormatToUlo(AV_SAMPLE_FMT_FLTP);
    }
}

// On the opening's timeline; nullopt for a timestamp that it cannot represent, which
// refuses the packet like one without a timestamp. Asked last, of a packet that is
// delivered, so that the timeline goes on from delivered packets only.
std::optional<std::int64_t> GenericMulticastStreamReader::packetTimestamp(const AVPacket& packet) {
    if (!isPacketStreamOk(packet)) {
        return std::nullopt;
    }
    const AVStream& stream = packetStream(packet);
    return m_timeline.toMicroseconds(streamTimestamp(packet), stream.time_base,
                                     stream.pts_wrap_bits);
}

std::uint32_t GenericMulticastStreamReader::packetFlags(const AVPacket& packet) const {
    if (!isPacketStreamOk(packet) || !(packet.flags & AV_PKT_FLAG_KEY)) {
        return 0;
    }
    return mediaTypeOf(packetStream(packet)) == AVMEDIA_TYPE_AUDIO ? 0 : ulocip::PACKET_FLAG_KEY;
}

ulocip::DataPacketType GenericMulticastStreamReader::packetDataType(const AVPacket& packet) const {
    if (!isPacketStreamOk(packet)) {
        return ulocip::DATA_PACKET_OTHER;
    }
    switch (mediaTypeOf(packetStream(packet))) {
        case AVMEDIA_TYPE_VIDEO:
            return ulocip::DATA_PACKET_VIDEO;
        case AVMEDIA_TYPE_AUDIO:
            return ulocip::DATA_PACKET_AUDIO;
        default:
            return ulocip::DATA_PACKET_OTHER;
    }
}

std::int64_t GenericMulticastStreamReader::packetChannelNumber(const AVPacket& packet) const {
    const auto channelNumber = m_streamIndexToChannelNumber.find(packet.stream_index);
    CONSISTENCY_CHECK(kSourceUnit, channelNumber != m_streamIndexToChannelNumber.end(),
                      "No correspondent channel for stream");
    return channelNumber != m_streamIndexToChannelNumber.end() ? channelNumber->second : -1;
}

bool GenericMulticastStreamReader::hasAdtsHeader(const AVPacket& packet) {
    return packet.size >= 2 && packet.data[0] == 0xFF && packet.data[1] >= 0xF0;
}

bool GenericMulticastStreamReader::preprocessPacket(const AVPacket& packet,
                                                    const std::uint8_t** payload, int* size,
                                                    Extras* extras) {
    if (!isPacketStreamOk(packet)) {
        return false;
    }
    if (packetStream(packet).codecpar->codec_id != AV_CODEC_ID_AAC || !hasAdtsHeader(packet)) {
        return true;
    }
    // A header that does not decode leaves the frame as it came: still worth delivering. A
    // frame that is nothing but its header carries no audio.
    removeAdtsHeaderAndFillExtradata(packet, payload, size, extras);
    return *size > 0;
}

bool GenericMulticastStreamReader::removeAdtsHeaderAndFillExtradata(const AVPacket& packet,
                                                                    const std::uint8_t** payload,
                                                                    int* size, Extras* extras) {
    if (!isPacketStreamOk(packet)) {
        return false;
    }
    AdtsHeader header;
    if (!header.decodeFromFrame(packet.data, packet.size)) {
        return false;
    }
    const bool encoded = header.encodeToFfmpegExtradata(&extras->extradata);
    if (encoded) {
        *payload += header.length();
        *size -= header.length();
    }
    return encoded;
}
