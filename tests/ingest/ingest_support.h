#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QUrl>

#include "background_sender.h"
#include "camera_integration.h"
#include "generic_multicast_stream_reader.h"

namespace ingest_test {

constexpr char kGroup[] = "239.1.1.1";
constexpr std::uint16_t kPort = 5000;

QUrl cameraUrl();

// One delivered packet, copied out of the host-facing interface.
struct Delivered {
    ulocip::DataPacketType type;
    unsigned channel;
    ulocip::CompressionType codec;
    unsigned flags;
    std::int64_t timestamp;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> extradata;
};

// Calls getNextData until it fails (at most maxPackets times); releases every packet.
std::vector<Delivered> readUntilFailure(GenericMulticastStreamReader& reader,
                                        int* finalResult = nullptr, int maxPackets = 100000);

int packetsOfType(const std::vector<Delivered>& packets, ulocip::DataPacketType type);

// Sender options: the stream sent `repetitions` times, pausing pauseMicroseconds after
// each datagram.
test_support::BackgroundSender::Options repeated(int repetitions, unsigned pauseMicroseconds = 300);

// A reader of the camera and a sender of one test stream to its group, in a private
// network namespace (skipped elsewhere).
class LiveStreamFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts sending the file, in place of any earlier sender; false when there is no file
    // (ffmpeg could not make it).
    bool send(const std::string& path, test_support::BackgroundSender::Options options = {});
    // Sends the file and opens the reader on the stream.
    bool sendAndOpen(const std::string& path, test_support::BackgroundSender::Options options = {});

    // Declared before the sender, so that sending stops before the reader goes.
    GenericMulticastStreamReader reader{cameraUrl()};
    std::unique_ptr<test_support::BackgroundSender> sender;
};

}  // namespace ingest_test
