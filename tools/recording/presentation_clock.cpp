#include "recording/presentation_clock.h"

namespace plugin_host {

namespace {

// A picture that never comes out (undecodable) must not hold up the file for long.
constexpr std::size_t kMaxWaitingPackets = 32;
// Two seconds of pictures at 25 frames/s, each shown at its own packet.
constexpr int kPicturesInOrderToTrust = 50;

}  // namespace

std::unique_ptr<PresentationClock> PresentationClock::create(const AVCodecParameters& parameters) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
    if (!descriptor || !(descriptor->props & AV_CODEC_PROP_REORDER)) {
        return nullptr;
    }
    // Only the order of the pictures matters, not their content, so the costly stages
    // are skipped.
    CodecContextPointer decoder = openDecoder(parameters, [](AVCodecContext* context) {
        context->skip_loop_filter = AVDISCARD_ALL;
        context->skip_idct = AVDISCARD_ALL;
    });
    if (!decoder) {
        return nullptr;
    }
    return std::unique_ptr<PresentationClock>(new PresentationClock(std::move(decoder)));
}

PresentationClock::PresentationClock(CodecContextPointer decoder)
    : m_decoder(std::move(decoder)), m_frame(av_frame_alloc()) {}

void PresentationClock::push(PacketPointer packet) {
    if (!m_waiting.empty()) {
        m_lastStep = packet->dts - m_lastDts;
    }
    m_lastDts = packet->dts;
    if (!m_decoder) {
        packet->pts = packet->dts;
        m_waiting.push_back({std::move(packet), true});
        return;
    }
    PacketPointer label(av_packet_alloc());
    // The decoder hands each packet's pts on to the picture that the packet carries.
    if (m_frame && label && av_packet_ref(label.get(), packet.get()) >= 0) {
        label->pts = packet->dts;
        if (avcodec_send_packet(m_decoder.get(), label.get()) >= 0) {
            m_waiting.push_back({std::move(packet), false});
            takePictures(m_lastDts);
            dropDecoderIfNothingIsReordered();
            return;
        }
    }
    // Undecodable: shown when it is decoded, as a file without B-frames would.
    packet->pts = packet->dts;
    m_waiting.push_back({std::move(packet), true});
}

void PresentationClock::takePictures(std::int64_t presentationTime) {
    while (avcodec_receive_frame(m_decoder.get(), m_frame.get()) >= 0) {
        if (m_frame->pts == presentationTime) {
            ++m_picturesInOrder;
        } else {
            m_reordered = true;
        }
        setPresentationTime(m_frame->pts, presentationTime);
        av_frame_unref(m_frame.get());
    }
}

void PresentationClock::dropDecoderIfNothingIsReordered() {
    if (m_reordered || m_picturesInOrder < kPicturesInOrderToTrust || m_decoder->has_b_frames > 0) {
        return;
    }
    // Pictures came out at their own packets; one that never came out goes at its own too.
    m_decoder.reset();
    showUntimedAtTheirDecodingTime();
}

void PresentationClock::setPresentationTime(std::int64_t packetDts, std::int64_t presentationTime) {
    // Two pictures let out by one packet must not share their time.
    if (presentationTime <= m_lastPresentationTime) {
        presentationTime = m_lastPresentationTime + 1;
    }
    for (Waiting& waiting : m_waiting) {
        if (!waiting.timed && waiting.packet->dts == packetDts) {
            m_lastPresentationTime = presentationTime;
            waiting.packet->pts = presentationTime;
            waiting.timed = true;
            return;
        }
    }
}

PacketPointer PresentationClock::pop() {
    if (m_waiting.empty()) {
        return nullptr;
    }
    Waiting& oldest = m_waiting.front();
    if (!oldest.timed && m_waiting.size() <= kMaxWaitingPackets) {
        return nullptr;
    }
    if (!oldest.timed) {
        oldest.packet->pts = oldest.packet->dts;
    }
    PacketPointer packet = std::move(oldest.packet);
    m_waiting.pop_front();
    return packet;
}

void PresentationClock::flush() {
    if (m_decoder && avcodec_send_packet(m_decoder.get(), nullptr) >= 0) {
        // No later packet lets these pictures out: they follow one step apart.
        std::int64_t presentationTime = m_lastDts;
        while (avcodec_receive_frame(m_decoder.get(), m_frame.get()) >= 0) {
            presentationTime += m_lastStep > 0 ? m_lastStep : 1;
            setPresentationTime(m_frame->pts, presentationTime);
            av_frame_unref(m_frame.get());
        }
    }
    if (m_decoder) {
        avcodec_flush_buffers(m_decoder.get());
    }
    showUntimedAtTheirDecodingTime();
}

void PresentationClock::showUntimedAtTheirDecodingTime() {
    for (Waiting& waiting : m_waiting) {
        if (!waiting.timed) {
            waiting.packet->pts = waiting.packet->dts;
            waiting.timed = true;
        }
    }
}

}  // namespace plugin_host
