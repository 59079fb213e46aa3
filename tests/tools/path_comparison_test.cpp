// The comparison of a group's interfaces alone, on made-up arrivals: cameras whose datagrams
// are told apart by their digests, on paths that lag, lose, fall silent or join late.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "network/path_comparison.h"

namespace plugin_host {
namespace {

using namespace std::chrono_literals;
using Clock = PathComparison::Clock;
using Duration = std::chrono::microseconds;

constexpr int kA = 2;
constexpr int kB = 3;
constexpr int kC = 4;
// About 1 Mbit/s in 1316-byte datagrams.
constexpr int kDatagramsPerSecond = 100;
// About 40 Mbit/s.
constexpr int kFastDatagramsPerSecond = 3800;
// The bytes that every camera sends many times: a datagram of null packets.
constexpr std::uint64_t kNullDatagram = 1;

// A camera's datagrams as made by the same muxer with the same settings: the first few
// alike whatever the picture (tables and the first audio frames), then every other one a
// datagram of null packets when it fills a constant bit rate.
struct Camera {
    std::uint64_t id;
    int alikeAtStart = 0;
    bool stuffed = false;
};

constexpr Camera kOurs{100};
constexpr Camera kOther{200};
constexpr Camera kOursStuffed{100, 6, true};
constexpr Camera kOtherStuffed{200, 6, true};

std::uint64_t digestOf(const Camera& camera, int datagram) {
    if (datagram < camera.alikeAtStart) {
        return 10 + static_cast<std::uint64_t>(datagram);
    }
    if (camera.stuffed && datagram % 2 == 1) {
        return kNullDatagram;
    }
    return camera.id << 32 | static_cast<std::uint64_t>(datagram);
}

// One interface: the camera it carries, how far behind the camera it runs, while it is up
// (on the sender's clock), and every how many datagrams it loses one (0: none).
struct Path {
    int interfaceIndex;
    Camera camera;
    Duration lag = 0us;
    Duration from = 0s;
    Duration to = 600s;
    int losesOneIn = 0;
};

struct Case {
    const char* name;
    std::vector<Path> paths;
    Duration length;  // how long the comparison watched
    std::vector<int> expected;
    int datagramsPerSecond = kDatagramsPerSecond;
    // The cameras start as the comparison does; else they have sent for longer than the
    // longest lag already, as when a probe joins them mid-stream.
    bool startWatched = false;
};

struct Arrival {
    Duration at;
    int interfaceIndex;
    std::uint64_t digest;
};

// Every datagram the paths bring while the comparison watches, in order of arrival.
std::vector<Arrival> arrivalsOf(const Case& test) {
    const Duration period = Duration(1s) / test.datagramsPerSecond;
    const int before =
        test.startWatched ? 0 : static_cast<int>(PathComparison::kLatestCopy / period);
    std::vector<Arrival> arrivals;
    for (const Path& path : test.paths) {
        for (int sent = -before; sent * period < test.length; ++sent) {
            const Duration at = sent * period + path.lag;
            const bool lost = path.losesOneIn > 0 && (sent + before) % path.losesOneIn == 0;
            if (at >= 0s && at < test.length && at >= path.from && at < path.to && !lost) {
                arrivals.push_back({at, path.interfaceIndex, digestOf(path.camera, sent + before)});
            }
        }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& x, const Arrival& y) { return x.at < y.at; });
    return arrivals;
}

void PrintTo(const Case& test, std::ostream* stream) {
    *stream << test.name;
}

class PathComparisonRules : public testing::TestWithParam<Case> {};

TEST_P(PathComparisonRules, NamesOnlyTheInterfacesThatCarryAnotherCamera) {
    const Case& test = GetParam();
    PathComparison comparison;
    const Clock::time_point start = Clock::now();
    for (const Arrival& arrival : arrivalsOf(test)) {
        comparison.take(arrival.interfaceIndex, start + arrival.at, arrival.digest);
    }
    EXPECT_EQ(comparison.interfacesWithOtherContent(), test.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathComparisonRules,
    testing::Values(
        Case{"OneInterface", {{kA, kOurs}}, 10s, {}},
        Case{"CopiesInStep", {{kA, kOurs}, {kB, kOurs, 100us}}, 10s, {}},
        // Its first two seconds are copies of datagrams sent before the comparison began.
        Case{"CopyTwoSecondsBehind", {{kA, kOurs}, {kB, kOurs, 1900ms}}, 10s, {}},
        Case{"CopyBehindInAShortProbe", {{kA, kOurs}, {kB, kOurs, 1900ms}}, 2500ms, {}},
        Case{"CopyBehindAtFortyMegabits",
             {{kA, kOurs}, {kB, kOurs, 1900ms}},
             4s,
             {},
             kFastDatagramsPerSecond},
        Case{"CopyLosingOneDatagramInTwenty",
             {{kA, kOurs}, {kB, kOurs, 300us, 0s, 600s, 20}},
             10s,
             {}},
        Case{"CopyThatJoinsLate", {{kA, kOurs}, {kB, kOurs, 0us, 4s}}, 6s, {}},
        Case{"CameraThatMovesToAnotherInterface",
             {{kA, kOurs, 0us, 0s, 3s}, {kB, kOurs, 0us, 3s}},
             8s,
             {}},
        Case{"CopiesOfStuffedStreams",
             {{kA, kOursStuffed}, {kB, kOursStuffed, 1ms}},
             10s,
             {},
             kDatagramsPerSecond,
             true},
        Case{"AnotherCamera", {{kA, kOurs}, {kB, kOther}}, 10s, {kA, kB}},
        Case{"AnotherCameraInAShortProbe", {{kA, kOurs}, {kB, kOther}}, 2500ms, {kA, kB}},
        Case{"AnotherCameraWhileOursFallsSilent",
             {{kA, kOurs, 0us, 0s, 3s}, {kA, kOurs, 0us, 5s}, {kB, kOther}},
             8s,
             {kA, kB}},
        // Alike at the start and in every other datagram, yet two cameras.
        Case{"AnotherCameraBothStuffed",
             {{kA, kOursStuffed}, {kB, kOtherStuffed}},
             10s,
             {kA, kB},
             kDatagramsPerSecond,
             true},
        // Copies for a while, then another camera in step: the copies are outweighed.
        Case{"CopyThatTurnsIntoAnotherCamera",
             {{kA, kOurs}, {kB, kOurs, 100us, 0s, 3s}, {kB, kOther, 0us, 3s}},
             12s,
             {kA, kB}},
        Case{"CopiesAndAThirdCamera", {{kA, kOurs}, {kB, kOurs, 200us}, {kC, kOther}}, 10s, {kC}},
        // Less than the longest lag together: a copy behind cannot be told from another.
        Case{"TooShortToTell", {{kA, kOurs}, {kB, kOther}}, 1500ms, {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plugin_host
