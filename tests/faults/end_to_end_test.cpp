// One camera from end to end as the host sees it: the built library loaded with dlopen,
// a real stream over multicast, every packet released, everything given back, the
// library unloaded. Memory checkers run this case (see CMakeLists.txt), so it tolerates
// the datagrams a slowed-down receiver may lose.
#include <gtest/gtest.h>

#include "background_sender.h"
#include "fault_support.h"
#include "file_contents.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "process_state.h"
#include "test_streams.h"

namespace faults {
namespace {

TEST(HostEndToEnd, OneCameraDeliversVideoAndAudioAndGivesEverythingBack) {
    REQUIRE_PRIVATE_NETWORK_NAMESPACE();
    const std::string path = test_support::h264AacStream();
    ASSERT_FALSE(path.empty());
    const auto frames = test_support::demuxFile(path).packetsPerMediaType;
    const int descriptorsBefore = test_support::openDescriptorCount();
    {
        HostPlugin plugin;
        ASSERT_TRUE(plugin.loaded()) << test_support::pluginPath();
        HostCamera camera(plugin, cameraUrl(kGroup), /*audio=*/true);
        ASSERT_TRUE(camera.ready());
        test_support::BackgroundSender::Options paced;
        paced.pauseMicroseconds = 2000;
        test_support::BackgroundSender sender(kGroup, kPort, test_support::readFile(path), paced);
        ulocip::StreamReader* reader = camera.openLiveStream();
        ASSERT_NE(reader, nullptr);

        int video = 0;
        int audio = 0;
        int result = ulocip::RESULT_OK;
        for (int i = 0; i < 10000; ++i) {
            ulocip::MediaDataPacket* packet = nullptr;
            result = reader->getNextData(&packet);
            if (result != ulocip::RESULT_OK) {
                break;
            }
            auto* packet2 = static_cast<ulocip::MediaDataPacket2*>(
                packet->queryInterface(ulocip::IID_MediaDataPacket2));
            ASSERT_NE(packet2, nullptr);
            if (packet->type() == ulocip::DATA_PACKET_VIDEO) {
                ++video;
                EXPECT_EQ(packet->codecType(), ulocip::CODEC_H264);
            } else if (packet->type() == ulocip::DATA_PACKET_AUDIO) {
                ++audio;
                EXPECT_EQ(packet->codecType(), ulocip::CODEC_AAC);
                EXPECT_GT(packet2->extradataSize(), 0);
            }
            EXPECT_NE(packet->data(), nullptr);
            packet2->releaseRef();
            packet->releaseRef();
        }
        EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
        EXPECT_GE(video, frames.at(0) * 8 / 10);
        EXPECT_GE(audio, frames.at(1) * 8 / 10);
        reader->releaseRef();
    }
    EXPECT_EQ(test_support::membershipCount(kGroup), 0);
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace faults
