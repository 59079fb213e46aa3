// A camera address whose filter is written almost right, while a stranger sends to the same
// group: the host must either be refused the address or get the camera's stream alone.
// Ignoring the misspelt filter would let every datagram of the stranger in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include "background_sender.h"
#include "fault_support.h"
#include "file_contents.h"
#include "multicast_sender.h"
#include "named_streams.h"
#include "network_namespace.h"
#include "test_streams.h"

namespace faults {
namespace {

using test_support::BackgroundSender;

// The camera sends from the loopback's own address, the stranger another camera's stream
// from another one, to the same group and port.
constexpr char kStrangersAddress[] = "127.0.0.2";

struct FilterCase {
    const char* name;
    const char* query;
    bool refused;
};

void PrintTo(const FilterCase& filter, std::ostream* out) {
    *out << filter.query;
}

class FilterKeys : public testing::TestWithParam<FilterCase> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        av_log_set_level(AV_LOG_FATAL);  // the stranger's stream, where it gets in
        ASSERT_TRUE(m_plugin.loaded());
    }

    HostPlugin m_plugin;
};

TEST_P(FilterKeys, LetNoStrangerIntoTheCamerasStream) {
    const FilterCase& filter = GetParam();
    const std::string path = test_support::videoOnlyStream();
    ASSERT_FALSE(path.empty());
    const test_support::FileContents file = test_support::demuxFile(path);
    const std::string strangersPath = test_support::h264AacStream();
    ASSERT_FALSE(strangersPath.empty());
    BackgroundSender::Options strangers = BackgroundSender::untilStopped();
    strangers.sourceAddress = kStrangersAddress;
    const BackgroundSender stranger(kGroup, kPort, test_support::readFile(strangersPath),
                                    strangers);
    HostCamera camera(m_plugin, cameraUrl(kGroup) + filter.query);
    EXPECT_EQ(!camera.ready(), filter.refused);
    if (!camera.ready()) {
        return;
    }
    const BackgroundSender sender(kGroup, kPort, test_support::readFile(path));
    ulocip::StreamReader* reader = camera.openLiveStream();
    ASSERT_NE(reader, nullptr);
    const int videoPackets = file.packetsPerMediaType.at(AVMEDIA_TYPE_VIDEO);
    const std::vector<PacketSummary> packets = readPackets(reader, 2 * videoPackets);
    reader->releaseRef();
    std::uint64_t bytes = 0;
    for (const PacketSummary& packet : packets) {
        bytes += packet.size;
    }
    EXPECT_EQ(static_cast<int>(packets.size()), videoPackets);
    EXPECT_EQ(bytes, static_cast<std::uint64_t>(file.bytesPerStream.at(0)))
        << "not the camera's stream alone";
    EXPECT_FALSE(stranger.failed());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, FilterKeys,
    testing::Values(FilterCase{"Sources", "?sources=127.0.0.1", false},
                    FilterCase{"Block", "?block=127.0.0.2", false},
                    FilterCase{"SourceInTheSingular", "?source=127.0.0.1", true},
                    FilterCase{"SourcesAbbreviated", "?src=127.0.0.1", true},
                    FilterCase{"SourcesWithBrackets", "?sources[]=127.0.0.1", true},
                    FilterCase{"SourcesWithAnEncodedSpace", "?sources%20=127.0.0.1", true},
                    FilterCase{"BlockInThePlural", "?blocks=127.0.0.2", true},
                    FilterCase{"QueryInTheFragment", "#sources=127.0.0.1", true}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
