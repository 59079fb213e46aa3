/*
 * Records packets into a container file whose streams must all be known before its header is
 * written. Packets are therefore held at first, until a video key packet and any expected audio
 * have arrived or a limit is reached; startWriting then creates one stream per usable channel,
 * writes the header and replays the held packets. Later packets go straight to write, with
 * timestamps shifted so that a restarted camera carries on where it left off. Each failure goes
 * through fail, which keeps the first reason and closes the file; finish writes the trailer.
 */
#include "recording/packet_recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "ffmpeg_compat.h"
#include "recording/stream_parameters.h"
#include "recording/timestamp_arithmetic.h"
#include "reports/codec_names.h"

namespace plugin_host {

namespace {

constexpr char kTransportStreamFormat[] = "mpegts";
// Reaching either limit ends the wait for a key packet or audio, so that a stream lacking one of
// them is still recorded.
constexpr std::size_t kLookAheadPackets = 600;
constexpr std::int64_t kLookAheadMicroseconds = 3000000;
constexpr AVRational kMicroseconds = {1, 1000000};
// Between the last packet before a reopen and the first one after, when the timestamps
// had to be shifted: one frame at 25 frames/s.
constexpr std::int64_t kSegmentGapMicroseconds = 40000;
// A step back this large is a camera that started afresh without the stream ending: far
// more than audio and video are ever apart, far less than a restarted camera goes back.
constexpr std::uint64_t kRestartJumpMicroseconds = 1000000;

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool isVideoKey(const PacketInfo& info) {
    return info.type == ulocip::DATA_PACKET_VIDEO && (info.flags & ulocip::PACKET_FLAG_KEY);
}

// Whatever is not video counts as audio; add has turned away other types before a packet gets
// here.
AVMediaType mediaType(ulocip::DataPacketType type) {
    return type == ulocip::DATA_PACKET_VIDEO ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
}

}  // namespace

// Gives null with the reason in *error, which must not be null. The container follows from the
// extension of the path, and the header waits until the streams are known.
std::unique_ptr<PacketRecorder> PacketRecorder::open(const std::string& path, std::string* error) {
    AVFormatContext* rawContext = nullptr;
    if (avformat_alloc_output_context2(&rawContext, nullptr, nullptr, path.c_str()) < 0 ||
        !rawContext) {
        *error = "cannot tell the container from the file name " + path + " (use .ts or .mkv)";
        return nullptr;
    }
    // Until the file is open there is no pb for the deleter to close.
    rawContext->pb = nullptr;
    OutputContextPointer context(rawContext);
    // A file of its own starts at 0, as the ffmpeg command's recordings do; a transport
    // stream keeps the camera's clock, as its receivers expect.
    if (std::strcmp(context->oformat->name, kTransportStreamFormat) != 0) {
        context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;
    }
    if (!(context->oformat->flags & AVFMT_NOFILE)) {
        const int result = avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (result < 0) {
            *error = "cannot write " + path + ": " + ffmpegError(result);
            return nullptr;
        }
    }
    return std::unique_ptr<PacketRecorder>(new PacketRecorder(std::move(context), path));
}

PacketRecorder::PacketRecorder(OutputContextPointer context, std::string path)
    : m_context(std::move(context)) {
    m_report.path = std::move(path);
}

PacketRecorder::~PacketRecorder() {
    finish();
}

// Has to come before the look-ahead ends, as the streams take their audio values then. With
// CODEC_NONE no audio is waited for, whatever audioExpected says.
void PacketRecorder::setAudioFormat(const ulocip::AudioFormat& format, bool audioExpected) {
    m_audioFormat = format;
    m_audioExpected = audioExpected && format.codec != ulocip::CODEC_NONE;
}

void PacketRecorder::add(const PacketInfo& info, const void* data, const void* extradata) {
    if (m_state == State::Closed) {
        return;
    }
    if (info.type != ulocip::DATA_PACKET_VIDEO && info.type != ulocip::DATA_PACKET_AUDIO) {
        ++m_report.skippedPackets;
        return;
    }
    // A copy, so that the shifted timestamp is the one that the look-ahead, the replay and write
    // all see.
    PacketInfo continued = info;
    continued.timestampUs = continuousTimestamp(info.timestampUs);
    PacketPointer packet =
        makePacketCopy(data, static_cast<int>(std::min<std::uint64_t>(continued.size, INT32_MAX)));
    if (!packet) {
        fail("out of memory");
        return;
    }
    if (m_state == State::Writing) {
        write(continued, std::move(packet));
        return;
    }
    // The extradata is copied because probing reads it only when the look-ahead ends, after this
    // call has returned. Null or empty extradata becomes an empty vector.
    const auto* extraBytes = static_cast<const std::uint8_t*>(extradata);
    const std::size_t extraSize =
        extraBytes && continued.extradataSize > 0 ? continued.extradataSize : 0;
    m_held.push_back({continued, std::move(packet),
                      std::vector<std::uint8_t>(extraBytes, extraBytes + extraSize)});
    if (lookAheadComplete()) {
        startWriting();
    }
}

void PacketRecorder::startNewSegment() {
    // The new segment starts at a key packet, which the decoders must see afresh.
    flushClocks();
    m_segmentStarting = true;
    for (auto& entry : m_outputs) {
        Output& output = entry.second;
        // Audio goes on at once, since each of its packets is treated as a key packet.
        output.waitsForKey = output.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    }
}

// Maps a camera timestamp to the recording's own time by adding m_offsetUs, which changes only at
// the start of a segment. With the latest at 5000000, an offset of 0 and a new timestamp of
// 100000, the step back starts a segment: the offset becomes 5040000 - 100000 = 4940000 and the
// result 5040000. A packet at 140000 then gives 5080000. A segment that already starts later than
// the latest keeps its offset.
std::int64_t PacketRecorder::continuousTimestamp(std::int64_t timestampUs) {
    // A camera that restarts within the receive timeout leaves the stream open, so no
    // reopen tells that its timestamps start afresh.
    if (jumpsBack(saturatingSum(timestampUs, m_offsetUs))) {
        startNewSegment();
    }
    if (m_segmentStarting) {
        m_segmentStarting = false;
        if (saturatingSum(timestampUs, m_offsetUs) <= m_latestUs) {
            m_offsetUs = saturatingDifference(saturatingSum(m_latestUs, kSegmentGapMicroseconds),
                                              timestampUs);
        }
    }
    // At the top of the range the sum stays there: such packets do not increase and are
    // not written.
    const std::int64_t continued = saturatingSum(timestampUs, m_offsetUs);
    // A maximum, because a packet of one channel may be slightly older than the last one of
    // another.
    m_latestUs = std::max(m_latestUs, continued);
    return continued;
}

// A smaller step is ordinary interleaving: with the latest at 5000000, a packet at 4200000 is
// 800000 back and starts no segment. Exactly one second back does not count either.
bool PacketRecorder::jumpsBack(std::int64_t timestampUs) const {
    if (timestampUs >= m_latestUs) {
        return false;
    }
    // Unsigned, the distance between any two timestamps fits.
    const std::uint64_t back =
        static_cast<std::uint64_t>(m_latestUs) - static_cast<std::uint64_t>(timestampUs);
    return back > kRestartJumpMicroseconds;
}

std::vector<PacketRecorder::HeldPacket>::const_iterator PacketRecorder::firstHeldVideoKey() const {
    return std::find_if(m_held.begin(), m_held.end(),
                        [](const HeldPacket& held) { return isVideoKey(held.info); });
}

// Needs at least one held packet, as it reads the front and the back; add calls it right after
// pushing one.
bool PacketRecorder::lookAheadComplete() const {
    // The file starts at the first video key packet, so only audio from there on counts.
    const auto firstKey = firstHeldVideoKey();
    const bool haveAudio = std::any_of(firstKey, m_held.end(), [](const HeldPacket& held) {
        return held.info.type == ulocip::DATA_PACKET_AUDIO;
    });
    if (firstKey != m_held.end() && (haveAudio || !m_audioExpected)) {
        return true;
    }
    const PacketInfo& first = m_held.front().info;
    const PacketInfo& last = m_held.back().info;
    // The time span is taken only between packets of one channel, so that an offset between audio
    // and video does not pass for elapsed time.
    return m_held.size() >= kLookAheadPackets ||
           (first.channel == last.channel &&
            saturatingDifference(last.timestampUs, first.timestampUs) >= kLookAheadMicroseconds);
}

// With no video key packet among them all packets stay, which lets a recording of audio alone
// start.
void PacketRecorder::dropHeldPacketsBeforeFirstKey() {
    const auto firstKey = firstHeldVideoKey();
    if (firstKey != m_held.end()) {
        m_report.skippedPackets += firstKey - m_held.begin();
        m_held.erase(m_held.begin(), firstKey);
    }
}

void PacketRecorder::startWriting() {
    dropHeldPacketsBeforeFirstKey();
    std::set<unsigned> channels;
    for (const HeldPacket& held : m_held) {
        // True only at the first sight of a channel, so each is tried once. Its stream is
        // described by its first audio packet or first video key packet; a video channel without a
        // key packet gets no stream.
        if (channels.insert(held.info.channel).second) {
            const auto key =
                std::find_if(m_held.begin(), m_held.end(), [&](const HeldPacket& other) {
                    return other.info.channel == held.info.channel &&
                           (other.info.type != ulocip::DATA_PACKET_VIDEO || isVideoKey(other.info));
                });
            if (key != m_held.end()) {
                addStream(*key);
            }
        }
    }
    if (m_outputs.empty()) {
        m_report.skippedPackets += static_cast<long long>(m_held.size());
        // Emptied before fail, which would otherwise count the same packets as skipped again.
        m_held.clear();
        fail("no stream that this container can take");
        return;
    }
    const int result = avformat_write_header(m_context.get(), nullptr);
    if (result < 0) {
        fail("cannot start the file: " + ffmpegError(result));
        return;
    }
    // Set before the replay, because writeTimedPackets takes nothing from a clock in any other
    // state.
    m_state = State::Writing;
    std::vector<HeldPacket> held = std::move(m_held);
    m_held.clear();
    for (HeldPacket& packet : held) {
        write(packet.info, std::move(packet.packet));
    }
}

// Runs before the header is written, as the set of streams is fixed from then on. A channel whose
// parameters cannot be probed gets no entry in m_outputs, and write counts its packets as skipped.
void PacketRecorder::addStream(const HeldPacket& first) {
    CodecParametersPointer parameters =
        probeStreamParameters(toFfmpegCodecId(first.info.codec), mediaType(first.info.type),
                              first.extradata, *first.packet);
    if (!parameters) {
        return;
    }
    if (first.info.type == ulocip::DATA_PACKET_AUDIO) {
        applyAudioFormat(parameters.get());
    }
    AVStream* stream = avformat_new_stream(m_context.get(), nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, parameters.get()) < 0) {
        return;
    }
    // Zero lets the muxer choose the tag that fits its own container.
    stream->codecpar->codec_tag = 0;
    // Only a wish: avformat_write_header may replace it, which is why write converts to the
    // stream's time base for each packet.
    stream->time_base = kMicroseconds;
    Output& output = m_outputs[first.info.channel];
    output.channel = first.info.channel;
    output.stream = stream;
    if (first.info.type == ulocip::DATA_PACKET_VIDEO) {
        output.clock = PresentationClock::create(*parameters);
    }
    output.waitsForKey = first.info.type == ulocip::DATA_PACKET_VIDEO;
}

// Fills in only what probing left open. A probed sample rate keeps the whole probed set, so that
// rate, bit rate and channels do not come from different sources.
void PacketRecorder::applyAudioFormat(AVCodecParameters* parameters) const {
    if (parameters->sample_rate > 0 || m_audioFormat.sampleRate <= 0) {
        return;
    }
    parameters->sample_rate = m_audioFormat.sampleRate;
    parameters->bit_rate = m_audioFormat.bitRate;
    ffmpeg_compat::setDefaultChannelLayout(parameters, m_audioFormat.channels);
}

void PacketRecorder::write(const PacketInfo& info, PacketPointer packet) {
    const auto found = m_outputs.find(info.channel);
    if (found == m_outputs.end()) {
        ++m_report.skippedPackets;
        return;
    }
    Output& output = found->second;
    const bool key = info.type == ulocip::DATA_PACKET_AUDIO || isVideoKey(info);
    if (output.waitsForKey && !key) {
        ++m_report.skippedPackets;
        return;
    }
    // Compared after the conversion, since that can make two times equal: in a time base of
    // 1/1000, 1000000 and 1000400 microseconds both become 1000, and the second packet is skipped.
    const std::int64_t dts =
        av_rescale_q(info.timestampUs, kMicroseconds, output.stream->time_base);
    // Muxers refuse timestamps that do not increase, as after a camera restarts.
    if (dts <= output.lastDts) {
        ++m_report.skippedPackets;
        return;
    }
    // Cleared only once a key packet has passed the timestamp check. Cleared earlier, a refused
    // key packet would let through the frames that depend on it.
    output.waitsForKey = false;
    output.lastDts = dts;
    packet->stream_index = output.stream->index;
    packet->dts = dts;
    // Without a clock this is the final value: the packet is shown at the time it is decoded.
    packet->pts = dts;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    if (output.clock) {
        output.clock->push(std::move(packet));
        writeTimedPackets(&output);
    } else {
        writePacket(output, packet.get());
    }
}

// Takes packets until the clock has none ready, so one push can lead to no write or to several. A
// failed write closes the file, which ends the loop.
void PacketRecorder::writeTimedPackets(Output* output) {
    while (m_state == State::Writing) {
        PacketPointer packet = output->clock->pop();
        if (!packet || !writePacket(*output, packet.get())) {
            return;
        }
    }
}

// Brings out what the clocks still hold back. It has to run before a new segment and before the
// trailer, or those last frames would be written late or not at all.
void PacketRecorder::flushClocks() {
    for (auto& entry : m_outputs) {
        Output& output = entry.second;
        if (output.clock) {
            output.clock->flush();
            writeTimedPackets(&output);
        }
    }
}

// FFmpeg takes over the packet's data even when the call fails, and may keep it a while to put the
// streams in order. After false the context and its streams are gone.
bool PacketRecorder::writePacket(const Output& output, AVPacket* packet) {
    const int result = av_interleaved_write_frame(m_context.get(), packet);
    if (result < 0) {
        fail("writing failed: " + ffmpegError(result));
        return false;
    }
    ++m_report.packetsPerChannel[output.channel];
    return true;
}

// The reason is stored before close, so that a trailer that fails as well does not replace it.
void PacketRecorder::fail(const std::string& reason) {
    if (m_report.error.empty()) {
        m_report.error = reason;
    }
    m_report.skippedPackets += static_cast<long long>(m_held.size());
    m_held.clear();
    close();
}

void PacketRecorder::finish() {
    // A recording shorter than the look-ahead is still all in m_held and gets its header only now.
    if (m_state == State::LookingAhead && !m_held.empty()) {
        startWriting();
    }
    if (m_state == State::LookingAhead && m_report.error.empty()) {
        m_report.error = "no packet to record";
    }
    if (m_state == State::Writing) {
        flushClocks();
    }
    close();
}

// The trailer is written only after a header. May be called again: the second call finds no
// context and does nothing.
void PacketRecorder::close() {
    if (m_state == State::Writing) {
        const int result = av_write_trailer(m_context.get());
        if (result < 0 && m_report.error.empty()) {
            m_report.error = "cannot finish the file: " + ffmpegError(result);
        }
    }
    const bool headerWritten = m_state == State::Writing;
    m_state = State::Closed;
    // Without this check a second call, which sees headerWritten as false, would delete a finished
    // recording. The reset comes first so that the file is closed before it is removed.
    if (m_context) {
        m_context.reset();
        // A file without a header is of no use to anybody.
        if (!headerWritten) {
            std::remove(m_report.path.c_str());
        }
    }
}

}  // namespace plugin_host
