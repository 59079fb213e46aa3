#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recording/ffmpeg_pointers.h"
#include "recording/presentation_clock.h"
#include "reports/probe_report.h"
#include "reports/stream_statistics.h"

namespace plugin_host {

// Writes the received packets into a file that players open, in the container that
// the file name's extension names. A muxer needs all its streams before the header,
// so packets are held back until a video key packet (and an audio packet, when audio
// is expected) has arrived, or until the look-ahead is full; streams that show up
// later are not recorded. Decoding times are the packets' own, shifted when they would
// go back after a reopen or when they jump far back, as after a camera restart;
// presentation times come from a PresentationClock where the codec may reorder
// pictures. The file starts at the first video key packet.
class PacketRecorder {
public:
    // Null, with the reason, when the container is unknown or the file cannot be made.
    static std::unique_ptr<PacketRecorder> open(const std::string& path, std::string* error);
    ~PacketRecorder();
    PacketRecorder(const PacketRecorder&) = delete;
    PacketRecorder& operator=(const PacketRecorder&) = delete;

    // The stream's audio format from the plug-in, used where decoding tells nothing.
    void setAudioFormat(const ulocip::AudioFormat& format, bool audioExpected);
    void add(const PacketInfo& info, const void* data, const void* extradata);
    // The stream was opened again: its timestamps may start afresh, as after a camera
    // restart, and its video must start at a key packet. A far jump back of the
    // timestamps starts a new segment by itself.
    void startNewSegment();
    // Writes out what is held back and closes the file.
    void finish();
    const RecordingReport& report() const { return m_report; }

private:
    struct HeldPacket {
        PacketInfo info;
        PacketPointer packet;
        std::vector<std::uint8_t> extradata;
    };
    struct Output {
        unsigned channel = 0;
        AVStream* stream = nullptr;
        // Video whose codec may reorder pictures; null otherwise.
        std::unique_ptr<PresentationClock> clock;
        bool waitsForKey = false;
        std::int64_t lastDts = std::numeric_limits<std::int64_t>::min();
    };
    enum class State { LookingAhead, Writing, Closed };

    PacketRecorder(OutputContextPointer context, std::string path);
    std::vector<HeldPacket>::const_iterator firstHeldVideoKey() const;
    bool lookAheadComplete() const;
    void startWriting();
    void dropHeldPacketsBeforeFirstKey();
    void addStream(const HeldPacket& first);
    void applyAudioFormat(AVCodecParameters* parameters) const;
    void write(const PacketInfo& info, PacketPointer packet);
    void writeTimedPackets(Output* output);
    void flushClocks();
    bool writePacket(const Output& output, AVPacket* packet);
    std::int64_t continuousTimestamp(std::int64_t timestampUs);
    bool jumpsBack(std::int64_t timestampUs) const;
    void fail(const std::string& reason);
    void close();

    OutputContextPointer m_context;
    State m_state = State::LookingAhead;
    bool m_audioExpected = false;
    ulocip::AudioFormat m_audioFormat{};
    std::vector<HeldPacket> m_held;
    std::map<unsigned, Output> m_outputs;
    // Added to every timestamp, so that a new segment goes on after the last one.
    std::int64_t m_offsetUs = 0;
    std::int64_t m_latestUs = std::numeric_limits<std::int64_t>::min();
    bool m_segmentStarting = false;
    RecordingReport m_report;
};

}  // namespace plugin_host
