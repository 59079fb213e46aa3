#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "multicast_sender.h"
#include "plugin_api.h"

namespace faults {

constexpr char kGroup[] = "239.1.1.1";
constexpr char kOtherGroup[] = "239.1.1.2";
constexpr std::uint16_t kPort = 5000;

std::string cameraUrl(const std::string& group, const std::string& path = "camera1");

// The built plug-in, loaded with dlopen and entered as the host enters it.
class HostPlugin {
public:
    HostPlugin();
    ~HostPlugin();
    HostPlugin(const HostPlugin&) = delete;
    HostPlugin& operator=(const HostPlugin&) = delete;

    bool loaded() const { return m_discovery != nullptr; }
    ulocip::CameraDiscoveryManager* discovery() const { return m_discovery; }

private:
    void* m_library = nullptr;
    ulopl::PluginInterface* m_plugin = nullptr;
    ulocip::CameraDiscoveryManager* m_discovery = nullptr;
};

// One camera as the host holds it: its manager and its one encoder.
class HostCamera {
public:
    HostCamera(const HostPlugin& plugin, const std::string& url, bool audio = false);
    ~HostCamera();
    HostCamera(const HostCamera&) = delete;
    HostCamera& operator=(const HostCamera&) = delete;

    bool ready() const { return m_encoder != nullptr; }
    // The live stream with one reference for the caller, or null when it cannot be opened.
    ulocip::StreamReader* openLiveStream();

private:
    ulocip::BaseCameraManager* m_camera = nullptr;
    ulocip::CameraMediaEncoder2* m_encoder = nullptr;
};

// What the host saw of one packet.
struct PacketSummary {
    ulocip::DataPacketType type;
    ulocip::CompressionType codec;
    unsigned channel;
    std::uint64_t size;
    bool hasPayload;
};

PacketSummary summaryOf(const ulocip::MediaDataPacket& packet);

// Calls getNextData until it fails, at most maxPackets times, releasing every packet.
std::vector<PacketSummary> readPackets(ulocip::StreamReader* reader, int maxPackets,
                                       int* finalResult = nullptr);

// Sends a byte stream to a group again and again from a thread of its own, in datagrams
// of datagramSize bytes with a pause after each, until stopped or for at most a minute.
// Unlike a camera that starts when the first receiver joins, it just keeps sending.
class LoopingSender {
public:
    struct Options {
        std::size_t datagramSize = 1316;
        unsigned pauseMicroseconds = 300;
    };

    LoopingSender(const std::string& group, const std::vector<std::uint8_t>& bytes);
    LoopingSender(const std::string& group, const std::vector<std::uint8_t>& bytes,
                  Options options);
    ~LoopingSender();
    LoopingSender(const LoopingSender&) = delete;
    LoopingSender& operator=(const LoopingSender&) = delete;

    void stop();
    // True once a datagram could not be sent.
    bool failed() const { return m_failed.load(); }

private:
    void run(std::vector<std::uint8_t> bytes);

    Options m_options;
    test_support::MulticastSender m_sender;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

// Memberships of the group, summed over the interfaces of this network namespace.
int membershipCount(const std::string& group);
// Resident memory of this process in bytes.
long residentBytes();

// Test streams made once per build tree by the ffmpeg command; empty path on failure.
// Video only, H.264, small frames: quick to probe.
std::string smallH264Stream();
// MPEG-2 video, every frame an intra frame of about 60 KB: fills the reader's arena fast.
std::string largeFrameStream();
// H.264 video in FLV, for a sender that switches container mid-way.
std::string flvStream();

}  // namespace faults
