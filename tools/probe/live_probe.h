#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "network/address_diagnosis.h"
#include "network/datagram_counter.h"
#include "network/path_watcher.h"
#include "plugin_api.h"
#include "probe/plugin_socket_watch.h"
#include "probe/probe_settings.h"
#include "recording/packet_recorder.h"
#include "reports/console.h"
#include "reports/probe_report.h"
#include "reports/status_line.h"
#include "reports/stream_statistics.h"
#include "session/interface_ref.h"

namespace plugin_host {

// What a stop request could do at once.
enum class StopEffect {
    AtOnce,           // the running open or read was interrupted, or none was running
    AfterFirstOpen,   // the first open has no reader to interrupt: it ends by its deadline
    AlreadyStopping,  // a stop was asked for before
};

// The rest of the road to a stream, as a server walks it once the address is accepted: a
// camera manager from the record, its encoder 0, the live stream reader, getNextData until
// the stream ends or a stop is asked for, then every reference given back in the order
// that the plug-in's ownership demands (packets, reader, encoder, camera manager).
// While each open runs, a socket of the program's own on the group counts what arrives;
// from the first open to the end, another compares the interfaces the group arrives on.
// Threads: run() on one thread, which makes every call into the plug-in but interrupt;
// requestStop() and tick() from any thread, the stop watcher's among them.
class LiveProbe {
public:
    // The recorder, when there is one, receives every packet.
    LiveProbe(ProbeSettings settings, Console* console, std::unique_ptr<PacketRecorder> recorder);
    LiveProbe(const LiveProbe&) = delete;
    LiveProbe& operator=(const LiveProbe&) = delete;

    // Reads the camera's stream; returns when it is over and everything is released.
    void run(ulocip::CameraDiscoveryManager* discoveryManager, const ulocip::CameraInfo& camera);

    // Safe from any thread: interrupts the running open or read and lets no new one start.
    StopEffect requestStop(ProbeEnd reason);
    // The one-line progress report; called from one thread only.
    std::string statusText();
    // Safe from any thread.
    long long packetsSoFar() const { return m_statistics.totalPackets(); }
    // Called about once a second from another thread: notes what the kernel says of the
    // plug-in's socket, and repeats a stop that an open may have missed.
    void tick();

    // Valid once run() has returned.
    ProbeReport report() const;
    // Empty unless the plug-in failed a step before the stream (no camera manager, ...).
    const std::string& setupError() const { return m_setupError; }

private:
    using ReaderRef = InterfaceRef<ulocip::StreamReader>;

    void readCamera(ulocip::CameraDiscoveryManager* discoveryManager,
                    const ulocip::CameraInfo& camera);
    void readLiveStream(ulocip::CameraMediaEncoder2* encoder);
    // Opens the stream, interruptible on the reader held from an earlier open, which the
    // reader opened takes the place of; false when the open failed.
    bool openLiveStream(ulocip::CameraMediaEncoder2* encoder, ReaderRef* reader);
    // Starts the paths' watcher at the first open, and again at an open after one whose
    // watcher could not receive the group.
    void watchPaths();
    // The counter of the open under way; null once it returned.
    void setOpening(const DatagramCounter* counter);
    void noteFailedOpen(const DatagramCounter& counter);
    void notePathsWithOtherContent();
    void noteStreamTables(const StreamTables& tables);
    void repeatStopDuringOpen();
    void setActiveReader(ulocip::StreamReader* reader);
    int readPackets(ulocip::StreamReader* reader);
    // Returns the packets taken so far, this one included.
    long long takePacket(ulocip::MediaDataPacket* packet);
    void noteFirstPackets(const PacketInfo& info);
    void showPacket(const PacketInfo& info);
    bool packetLimitReached(long long totalPackets) const;
    bool mayReconnect(bool afterFailedOpen);
    double elapsedSeconds() const;

    const ProbeSettings m_settings;
    Console* m_console;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    StreamStatistics m_statistics;
    StatusLine m_statusLine;
    std::unique_ptr<PacketRecorder> m_recorder;

    // The reader that a stop request interrupts, while an open or a read may be running
    // on it.
    std::mutex m_readerMutex;
    ulocip::StreamReader* m_activeReader = nullptr;
    const DatagramCounter* m_openCounter = nullptr;  // while an open runs
    bool m_stopRequested = false;
    // Ends the pause after a failed open when a stop is asked for.
    std::condition_variable m_stopAsked;
    ProbeEnd m_stopReason = ProbeEnd::StreamEnded;

    // The camera's group and port and the senders it lets in, for the counter's socket.
    const multicast::CameraAddress m_address;
    PluginSocketWatch m_socketWatch;
    std::optional<PathWatcher> m_pathWatcher;  // from the first open to the end

    ProbeReport m_report;
    std::string m_setupError;
};

}  // namespace plugin_host
