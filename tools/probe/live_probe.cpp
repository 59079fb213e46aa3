#include "probe/live_probe.h"

#include <net/if.h>

#include <cinttypes>
#include <cstdio>

#include "network/address_diagnosis.h"
#include "reports/codec_names.h"

namespace plugin_host {

LiveProbe::LiveProbe(ProbeSettings settings, Console* console,
                     std::unique_ptr<PacketRecorder> recorder)
    : m_settings(std::move(settings)),
      m_console(console),
      m_recorder(std::move(recorder)),
      m_address(receiveAddressOf(m_settings.url)),
      m_socketWatch(m_address.group, m_address.port) {
    m_report.url = m_settings.url;
    m_report.audioEnabled = m_settings.audio;
    m_report.chosenProgram = m_address.options.program;
}

void LiveProbe::run(ulocip::CameraDiscoveryManager* discoveryManager,
                    const ulocip::CameraInfo& camera) {
    m_report.camera = camera;
    readCamera(discoveryManager, camera);
    m_report.elapsedSeconds = elapsedSeconds();
    m_report.receiveBufferBytes = m_socketWatch.receiveBufferBytes();
    m_report.kernelDrops = m_socketWatch.kernelDrops();
    m_report.channels = m_statistics.summaries();
    if (m_recorder) {
        m_recorder->finish();
        m_report.recording = m_recorder->report();
    }
}

// The holders are declared in the order the references are obtained, so every return
// gives them back in reverse: encoder before camera manager.
void LiveProbe::readCamera(ulocip::CameraDiscoveryManager* discoveryManager,
                           const ulocip::CameraInfo& camera) {
    InterfaceRef<ulocip::BaseCameraManager> manager(discoveryManager->createCameraManager(camera));
    if (!manager) {
        m_setupError = "the plug-in made no camera manager for the record";
        return;
    }
    manager->setAudioEnabled(m_settings.audio ? 1 : 0);
    ulocip::CameraMediaEncoder* rawEncoder = nullptr;
    if (manager->getEncoder(0, &rawEncoder) != ulocip::RESULT_OK || !rawEncoder) {
        m_setupError = "the camera manager has no encoder 0";
        return;
    }
    InterfaceRef<ulocip::CameraMediaEncoder> encoder(rawEncoder);
    auto liveEncoder = queryInterfaceRef<ulocip::CameraMediaEncoder2>(
        encoder.get(), ulocip::IID_CameraMediaEncoder2);
    if (!liveEncoder) {
        m_setupError = "encoder 0 offers no live stream";
        return;
    }
    readLiveStream(liveEncoder.get());
}

void LiveProbe::readLiveStream(ulocip::CameraMediaEncoder2* encoder) {
    // The reader of the last open that succeeded, held across the next open so that a stop
    // can interrupt that open too. A first open has no reader to interrupt yet: it ends by
    // the plug-in's own deadline.
    ReaderRef reader;
    for (;;) {
        const bool opened = openLiveStream(encoder, &reader);
        if (opened) {
            ++m_report.opens;
            m_socketWatch.sample();
            const int result = readPackets(reader.get());
            // The socket closes with the stream, and with it what the kernel knows of it.
            m_socketWatch.sample();
            if (result != ulocip::RESULT_READ_FAILED) {
                break;
            }
            ++m_report.readsFailed;
            m_report.end = ProbeEnd::StreamEnded;
        }
        if (!mayReconnect(!opened)) {
            break;
        }
        ++m_report.reconnects;
    }
    notePathsWithOtherContent();
    m_pathWatcher.reset();
    setActiveReader(nullptr);
    std::lock_guard<std::mutex> lock(m_readerMutex);
    if (m_stopRequested) {
        m_report.end = m_stopReason;
    }
}

bool LiveProbe::openLiveStream(ulocip::CameraMediaEncoder2* encoder, ReaderRef* reader) {
    bool opened = false;
    watchPaths();
    {
        DatagramCounter counter(m_address);
        m_socketWatch.ignore(counter.socketInode());
        setOpening(&counter);
        ReaderRef openedReader(encoder->getLiveStreamReader());
        setOpening(nullptr);
        // What arrived during the open, also what the counting thread had not read yet.
        counter.stop();
        noteStreamTables(counter.tables());
        opened = static_cast<bool>(openedReader);
        if (opened) {
            // The same reader each time: the reference held until now goes back.
            *reader = std::move(openedReader);
        } else {
            noteFailedOpen(counter);
        }
    }
    // A failed open still leaves the reader's format for the encoder to report.
    ulocip::AudioFormat format{};
    if (encoder->getAudioFormat(&format) == ulocip::RESULT_OK &&
        (opened || !m_report.audioFormat)) {
        m_report.audioFormat = format;
    }
    if (opened) {
        if (m_recorder && m_report.opens > 0) {
            m_recorder->startNewSegment();
        }
        if (m_recorder && m_report.audioFormat) {
            m_recorder->setAudioFormat(*m_report.audioFormat, m_settings.audio);
        }
        setActiveReader(reader->get());
    }
    return opened;
}

void LiveProbe::noteFailedOpen(const DatagramCounter& counter) {
    ++m_report.failedOpens;
    m_report.failedOpenDatagrams += counter.datagrams();
    m_report.failedOpenBytes += counter.bytes();
    m_report.receiveError = counter.setupError();
}

void LiveProbe::noteStreamTables(const StreamTables& tables) {
    m_report.transportStream = m_report.transportStream || tables.transportStream();
    const std::vector<unsigned> programs = tables.programs();
    if (!programs.empty()) {
        m_report.programs = programs;
    }
}

void LiveProbe::watchPaths() {
    if (m_pathWatcher && m_pathWatcher->setupError().empty()) {
        return;
    }
    m_pathWatcher.reset();
    m_pathWatcher.emplace(m_address);
    m_socketWatch.ignore(m_pathWatcher->socketInode());
}

void LiveProbe::notePathsWithOtherContent() {
    if (!m_pathWatcher) {
        return;
    }
    for (const int index : m_pathWatcher->interfacesWithOtherContent()) {
        char name[IF_NAMESIZE] = {};
        m_report.interfacesWithOtherContent.push_back(
            ::if_indextoname(static_cast<unsigned>(index), name) ? std::string(name)
                                                                 : std::to_string(index));
    }
}

void LiveProbe::tick() {
    m_socketWatch.sample();
    repeatStopDuringOpen();
}

void LiveProbe::repeatStopDuringOpen() {
    std::lock_guard<std::mutex> lock(m_readerMutex);
    // An open clears the reader's interrupt switch as it starts, so a stop that came just
    // before would be lost until the open's deadline.
    if (m_stopRequested && m_openCounter && m_activeReader) {
        m_activeReader->interrupt();
    }
}

void LiveProbe::setActiveReader(ulocip::StreamReader* reader) {
    std::lock_guard<std::mutex> lock(m_readerMutex);
    m_activeReader = reader;
    // Opening the reader clears its interrupt switch: a stop that came during the open
    // must be passed on again.
    if (m_activeReader && m_stopRequested) {
        m_activeReader->interrupt();
    }
}

void LiveProbe::setOpening(const DatagramCounter* counter) {
    std::lock_guard<std::mutex> lock(m_readerMutex);
    m_openCounter = counter;
}

StopEffect LiveProbe::requestStop(ProbeEnd reason) {
    std::lock_guard<std::mutex> lock(m_readerMutex);
    if (m_stopRequested) {
        return StopEffect::AlreadyStopping;
    }
    m_stopRequested = true;
    m_stopReason = reason;
    m_stopAsked.notify_all();
    if (m_activeReader) {
        m_activeReader->interrupt();
    }
    return m_openCounter && !m_activeReader ? StopEffect::AfterFirstOpen : StopEffect::AtOnce;
}

int LiveProbe::readPackets(ulocip::StreamReader* reader) {
    for (;;) {
        ulocip::MediaDataPacket* packet = nullptr;
        const int result = reader->getNextData(&packet);
        if (result != ulocip::RESULT_OK) {
            return result;
        }
        if (packet && packetLimitReached(takePacket(packet))) {
            requestStop(ProbeEnd::PacketLimit);
            return ulocip::RESULT_INTERRUPTED;
        }
    }
}

long long LiveProbe::takePacket(ulocip::MediaDataPacket* rawPacket) {
    // The packet arrives with one reference, ours; it is given back on leaving here.
    InterfaceRef<ulocip::MediaDataPacket> packet(rawPacket);
    auto withExtradata =
        queryInterfaceRef<ulocip::MediaDataPacket2>(packet.get(), ulocip::IID_MediaDataPacket2);
    PacketInfo info;
    info.channel = packet->channelNumber();
    info.type = packet->type();
    info.codec = packet->codecType();
    info.timestampUs = static_cast<std::int64_t>(packet->timestamp());
    info.size = packet->dataSize();
    info.flags = packet->flags();
    const void* extradata = nullptr;
    if (withExtradata) {
        info.extradataSize = withExtradata->extradataSize();
        extradata = withExtradata->extradata();
    }
    noteFirstPackets(info);
    const long long totalPackets = m_statistics.add(info);
    if (m_settings.showPackets) {
        showPacket(info);
    }
    if (m_recorder) {
        m_recorder->add(info, packet->data(), extradata);
    }
    return totalPackets;
}

void LiveProbe::noteFirstPackets(const PacketInfo& info) {
    if (!m_report.firstPacketSeconds) {
        m_report.firstPacketSeconds = elapsedSeconds();
    }
    if (!m_report.firstKeyFrameSeconds && info.type == ulocip::DATA_PACKET_VIDEO &&
        (info.flags & ulocip::PACKET_FLAG_KEY)) {
        m_report.firstKeyFrameSeconds = elapsedSeconds();
    }
}

void LiveProbe::showPacket(const PacketInfo& info) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "packet ch=%u type=%s codec=%s ts_us=%" PRId64 " size=%" PRIu64
                  " flags=0x%x%s extradata=%d",
                  info.channel, dataPacketTypeName(info.type), compressionTypeName(info.codec),
                  info.timestampUs, info.size, info.flags,
                  (info.flags & ulocip::PACKET_FLAG_KEY) ? "(key)" : "", info.extradataSize);
    m_console->printLine(m_settings.packetLinesOnStderr ? stderr : stdout,
                         m_settings.packetLinePrefix + line);
}

bool LiveProbe::packetLimitReached(long long totalPackets) const {
    return m_settings.packets && totalPackets >= *m_settings.packets;
}

bool LiveProbe::mayReconnect(bool afterFailedOpen) {
    if (m_report.reconnects >= m_settings.reconnects) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_readerMutex);
    // An open that fails at once would otherwise be retried in a busy loop.
    if (afterFailedOpen) {
        m_stopAsked.wait_for(lock, kPauseAfterFailedOpen, [this] { return m_stopRequested; });
    }
    return !m_stopRequested;
}

std::string LiveProbe::statusText() {
    std::string line = m_statusLine.update(elapsedSeconds(), m_statistics.snapshot());
    std::lock_guard<std::mutex> lock(m_readerMutex);
    // A slow open shows that it is under way, and whether anything arrives meanwhile.
    if (m_openCounter) {
        line += " | opening, " + std::to_string(m_openCounter->datagrams()) + " datagram(s) so far";
    }
    return line;
}

double LiveProbe::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

ProbeReport LiveProbe::report() const {
    return m_report;
}

}  // namespace plugin_host
