#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "recording/ffmpeg_pointers.h"

namespace plugin_host {

// Gives the video packets of one stream their presentation times. The host's packets
// carry only the decoding time, and with B-frames pictures are shown in another order
// than they are sent, so a file whose presentation times equal its decoding times shows
// its pictures out of time. A decoder tells when each picture comes out: it takes the
// decoding time of the packet whose decoding let it out, which grows with every
// picture shown and never lies before its own packet's decoding time. A stream whose
// first pictures all come out in the order they were sent is taken to send no B-frames,
// and the decoder is dropped to save its cost.
class PresentationClock {
public:
    // Null for codecs that never reorder pictures, and when there is no decoder.
    static std::unique_ptr<PresentationClock> create(const AVCodecParameters& parameters);
    PresentationClock(const PresentationClock&) = delete;
    PresentationClock& operator=(const PresentationClock&) = delete;

    // Takes a packet in decoding order; its dts is set and increases from packet to packet.
    void push(PacketPointer packet);
    // The oldest packet, once its presentation time (pts) is known; null before.
    PacketPointer pop();
    // Gives every packet still waiting its time, e.g. at the end or before a new segment.
    void flush();

private:
    explicit PresentationClock(CodecContextPointer decoder);
    void takePictures(std::int64_t presentationTime);
    void setPresentationTime(std::int64_t packetDts, std::int64_t presentationTime);
    void dropDecoderIfNothingIsReordered();
    void showUntimedAtTheirDecodingTime();

    struct Waiting {
        PacketPointer packet;
        bool timed = false;
    };

    CodecContextPointer m_decoder;
    FramePointer m_frame;
    std::deque<Waiting> m_waiting;
    std::int64_t m_lastDts = 0;
    std::int64_t m_lastStep = 0;
    std::int64_t m_lastPresentationTime = INT64_MIN;
    int m_picturesInOrder = 0;
    bool m_reordered = false;
};

}  // namespace plugin_host
