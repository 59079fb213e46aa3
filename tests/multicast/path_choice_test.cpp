#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "path_choice.h"

namespace {

using namespace std::chrono_literals;
using multicast::PathChoice;

// One datagram as the path choice sees it: the interface it came on, which datagram of
// the camera it is (its digest), its kernel arrival time on the system clock, and the
// system clock's offset from the steady clock when it was read (which a step changes).
struct Datagram {
    int interfaceIndex;
    std::uint64_t datagram;
    std::chrono::milliseconds arrival;
    std::chrono::milliseconds clockOffset;
    bool taken;
};

struct Sequence {
    const char* name;
    std::vector<Datagram> datagrams;
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

class PathChoiceSequences : public testing::TestWithParam<Sequence> {};

TEST_P(PathChoiceSequences, TakeEachDatagramOnceInOrder) {
    const std::chrono::system_clock::time_point epoch{std::chrono::hours(500000)};
    PathChoice choice;
    int position = 0;
    for (const Datagram& datagram : GetParam().datagrams) {
        const std::uint64_t digest =
            choice.needsDigest(datagram.interfaceIndex) ? datagram.datagram : 0;
        EXPECT_EQ(choice.take(datagram.interfaceIndex, epoch + datagram.arrival,
                              datagram.clockOffset, digest),
                  datagram.taken)
            << "datagram " << position << " (" << datagram.datagram << " on interface "
            << datagram.interfaceIndex << ")";
        ++position;
    }
}

// Offsets of the system clock from the steady clock: before and after a step.
constexpr std::chrono::milliseconds kBefore{1000};
constexpr std::chrono::milliseconds kAhead = kBefore + 10s;
constexpr std::chrono::milliseconds kBack = kBefore - 10s;

// Two paths of one camera, the second 1 ms behind, for long enough that it is merged; the rows
// that follow go on from there.
std::vector<Datagram> merged(std::vector<Datagram> datagrams) {
    std::vector<Datagram> sequence;
    for (int copy = 0; copy <= PathChoice::kCopiesToMerge; ++copy) {
        const std::uint64_t datagram = 901 + static_cast<std::uint64_t>(copy);
        const auto at = std::chrono::milliseconds(-40 * (PathChoice::kCopiesToMerge + 1 - copy));
        sequence.push_back({1, datagram, at, kBefore, true});
        sequence.push_back({2, datagram, at + 1ms, kBefore, false});
    }
    sequence.insert(sequence.end(), datagrams.begin(), datagrams.end());
    return sequence;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathChoiceSequences,
    testing::Values(
        Sequence{"OnePathTakesEverything",
                 {{1, 1, 0ms, kBefore, true},
                  {1, 1, 40ms, kBefore, true},
                  {1, 2, 2000ms, kBefore, true}}},
        // A second path is merged by its copies of datagrams taken after it appeared: then
        // each datagram is taken from the path that brings it first, once.
        Sequence{"TwoCleanPathsGiveEachDatagramOnce",
                 {{1, 1, 0ms, kBefore, true},
                  {2, 1, 1ms, kBefore, false},
                  {1, 2, 40ms, kBefore, true},
                  {2, 2, 41ms, kBefore, false},
                  {1, 3, 80ms, kBefore, true},
                  {2, 3, 81ms, kBefore, false},
                  {1, 4, 120ms, kBefore, true},
                  {2, 4, 121ms, kBefore, false},
                  {2, 5, 160ms, kBefore, true},
                  {1, 5, 161ms, kBefore, false}}},
        // Each path loses what the other has: every datagram once, in order.
        Sequence{"HolesAreFilledFromTheOtherPath", merged({{1, 1, 0ms, kBefore, true},
                                                           {2, 1, 1ms, kBefore, false},
                                                           {1, 2, 40ms, kBefore, true},
                                                           {2, 2, 41ms, kBefore, false},
                                                           {2, 3, 81ms, kBefore, true},
                                                           {1, 4, 120ms, kBefore, true},
                                                           {2, 4, 121ms, kBefore, false},
                                                           {2, 5, 161ms, kBefore, true},
                                                           {1, 5, 162ms, kBefore, false},
                                                           {1, 6, 200ms, kBefore, true}})},
        // The path the stream was taking falls silent: the other goes on at once, and the
        // first, gone a while, is taken from again once it follows the last datagram taken.
        Sequence{"ADyingPathLeavesTheStreamToTheOther", merged({{1, 1, 0ms, kBefore, true},
                                                                {2, 1, 1ms, kBefore, false},
                                                                {1, 2, 40ms, kBefore, true},
                                                                {2, 2, 41ms, kBefore, false},
                                                                {2, 3, 81ms, kBefore, true},
                                                                {2, 4, 121ms, kBefore, true},
                                                                {1, 5, 3000ms, kBefore, false},
                                                                {2, 5, 3001ms, kBefore, true},
                                                                {1, 6, 3040ms, kBefore, true},
                                                                {2, 6, 3041ms, kBefore, false}})},
        // Another camera on the same group and port on another network: never one of its
        // datagrams, not even when the stream's own path falls silent.
        Sequence{"AnotherCameraOnAnotherPathIsNeverTaken",
                 {{1, 1, 0ms, kBefore, true},
                  {2, 101, 1ms, kBefore, false},
                  {1, 2, 40ms, kBefore, true},
                  {2, 102, 41ms, kBefore, false},
                  {2, 103, 1000ms, kBefore, false},
                  {2, 104, 2000ms, kBefore, false},
                  {1, 3, 2500ms, kBefore, true}}},
        // Two cameras that pad their streams with the same bytes (datagram 7): the other
        // camera's padding matches the stream's, again and again, and its datagrams are still
        // never taken, not even when the stream's path falls silent.
        Sequence{"AnotherCameraWithTheSamePaddingIsNeverTaken",
                 {{1, 1, 0ms, kBefore, true},      {2, 101, 1ms, kBefore, false},
                  {1, 7, 20ms, kBefore, true},     {2, 7, 21ms, kBefore, false},
                  {1, 2, 40ms, kBefore, true},     {2, 102, 41ms, kBefore, false},
                  {1, 7, 60ms, kBefore, true},     {2, 7, 61ms, kBefore, false},
                  {1, 3, 80ms, kBefore, true},     {2, 103, 81ms, kBefore, false},
                  {1, 7, 100ms, kBefore, true},    {2, 7, 101ms, kBefore, false},
                  {1, 4, 120ms, kBefore, true},    {2, 104, 121ms, kBefore, false},
                  {1, 7, 140ms, kBefore, true},    {2, 7, 141ms, kBefore, false},
                  {2, 105, 161ms, kBefore, false}, {2, 7, 181ms, kBefore, false},
                  {2, 106, 201ms, kBefore, false}, {1, 5, 1000ms, kBefore, true}}},
        // The second network, merged by its copies, later carries another camera: its
        // datagrams reach the stream for kDiverged at most, then never again; the first
        // path's camera goes on.
        Sequence{"APathThatLaterCarriesAnotherCameraIsLeft",
                 merged({{1, 1, 0ms, kBefore, true},
                         {2, 1, 1ms, kBefore, false},
                         {1, 2, 40ms, kBefore, true},
                         {2, 2, 41ms, kBefore, false},
                         {2, 101, 60ms, kBefore, true},
                         {1, 3, 80ms, kBefore, true},
                         {2, 102, 100ms, kBefore, true},
                         {1, 4, 120ms, kBefore, true},
                         {2, 103, 140ms, kBefore, true},
                         {1, 5, 160ms, kBefore, true},
                         {2, 104, 180ms, kBefore, false},
                         {1, 6, 200ms, kBefore, true},
                         {2, 105, 220ms, kBefore, false},
                         {1, 7, 240ms, kBefore, true},
                         {2, 106, 1000ms, kBefore, false},
                         {1, 8, 1040ms, kBefore, true}})},
        // The stream's path falls silent and comes back, still in step, with another camera:
        // the path that carried the stream meanwhile keeps it.
        Sequence{"APathBackWithAnotherCameraLeavesTheStreamToTheOther",
                 merged({{1, 1, 0ms, kBefore, true},
                         {2, 1, 1ms, kBefore, false},
                         {1, 2, 40ms, kBefore, true},
                         {2, 2, 41ms, kBefore, false},
                         {2, 3, 80ms, kBefore, true},
                         {2, 4, 120ms, kBefore, true},
                         {2, 5, 160ms, kBefore, true},
                         {2, 6, 200ms, kBefore, true},
                         {1, 201, 220ms, kBefore, true},
                         {2, 7, 240ms, kBefore, true},
                         {1, 202, 260ms, kBefore, true},
                         {2, 8, 280ms, kBefore, true},
                         {1, 203, 300ms, kBefore, true},
                         {2, 9, 320ms, kBefore, true},
                         {1, 204, 340ms, kBefore, false},
                         {2, 10, 360ms, kBefore, true},
                         {1, 205, 380ms, kBefore, false},
                         {2, 11, 400ms, kBefore, true}})},
        // A path 200 ms behind fills no hole out of order (datagram 8, which the first path
        // lost) and repeats nothing; when the first fails it goes on from where the stream
        // stood.
        Sequence{"ALatePathFillsOnlyInOrder",
                 {{1, 1, 0ms, kBefore, true},     {1, 2, 40ms, kBefore, true},
                  {1, 3, 80ms, kBefore, true},    {1, 4, 120ms, kBefore, true},
                  {1, 5, 160ms, kBefore, true},   {2, 1, 200ms, kBefore, false},
                  {1, 6, 200ms, kBefore, true},   {2, 2, 240ms, kBefore, false},
                  {1, 7, 240ms, kBefore, true},   {2, 3, 280ms, kBefore, false},
                  {1, 9, 320ms, kBefore, true},   {2, 4, 320ms, kBefore, false},
                  {1, 10, 360ms, kBefore, true},  {2, 5, 360ms, kBefore, false},
                  {2, 6, 400ms, kBefore, false},  {2, 7, 440ms, kBefore, false},
                  {2, 8, 480ms, kBefore, false},  {2, 9, 520ms, kBefore, false},
                  {2, 10, 560ms, kBefore, false}, {2, 11, 600ms, kBefore, true},
                  {2, 12, 640ms, kBefore, true}}},
        // A copy that comes too late to be recognised (here beyond kLatestCopy) looks new:
        // the path, in step a while ago, does not give it again; what follows the last
        // datagram taken is in order.
        Sequence{"ALateCopyIsNotTakenAgain", merged({{1, 1, 0ms, kBefore, true},
                                                     {2, 1, 1ms, kBefore, false},
                                                     {1, 2, 40ms, kBefore, true},
                                                     {2, 2, 41ms, kBefore, false},
                                                     {1, 3, 80ms, kBefore, true},
                                                     {2, 3, 2600ms, kBefore, false},
                                                     {2, 4, 2640ms, kBefore, true}})},
        // The camera sends the bytes of an earlier datagram again (a datagram of padding
        // alone, a still scene): no copy of that earlier one, however late, but a new
        // datagram, taken from the path that brings it first, with its copy dropped; both
        // paths stay in step, so the next holes are filled from either.
        Sequence{"BytesTheCameraSendsAgainAreNoLateCopy", merged({{1, 1, 0ms, kBefore, true},
                                                                  {2, 1, 1ms, kBefore, false},
                                                                  {2, 50, 40ms, kBefore, true},
                                                                  {1, 50, 41ms, kBefore, false},
                                                                  {1, 2, 80ms, kBefore, true},
                                                                  {2, 2, 81ms, kBefore, false},
                                                                  {1, 3, 860ms, kBefore, true},
                                                                  {2, 3, 861ms, kBefore, false},
                                                                  {1, 50, 900ms, kBefore, true},
                                                                  {2, 50, 901ms, kBefore, false},
                                                                  {2, 4, 940ms, kBefore, true},
                                                                  {1, 5, 980ms, kBefore, true},
                                                                  {2, 5, 981ms, kBefore, false}})},
        // Datagram 50 comes twice in the camera's stream. The second path falls 100 ms behind
        // (datagram 60 shows it), and brings the first 50 after the first path brought the
        // second: that is no copy of the second 50 that would put it in step again, so it
        // fills no hole out of order (datagram 3, which the first path lost, would step back
        // behind 4 and 5), and each of its copies is dropped.
        Sequence{"ALatePathIsNotPutInStepByBytesTheCameraRepeats",
                 merged({{1, 1, 0ms, kBefore, true},
                         {2, 1, 1ms, kBefore, false},
                         {1, 2, 40ms, kBefore, true},
                         {2, 2, 41ms, kBefore, false},
                         {1, 60, 60ms, kBefore, true},
                         {1, 50, 80ms, kBefore, true},
                         {1, 4, 140ms, kBefore, true},
                         {2, 60, 160ms, kBefore, false},
                         {1, 50, 160ms, kBefore, true},
                         {2, 50, 180ms, kBefore, false},
                         {1, 5, 200ms, kBefore, true},
                         {2, 3, 220ms, kBefore, false},
                         {2, 4, 240ms, kBefore, false},
                         {2, 50, 260ms, kBefore, false},
                         {2, 5, 300ms, kBefore, false},
                         {1, 6, 320ms, kBefore, true}})},
        // A path ahead of the stream is merged once its datagrams turn out to be copies.
        Sequence{"APathAheadIsMergedByItsCopies",
                 {{1, 1, 0ms, kBefore, true},
                  {2, 2, 30ms, kBefore, false},
                  {1, 2, 40ms, kBefore, true},
                  {2, 3, 70ms, kBefore, false},
                  {1, 3, 80ms, kBefore, true},
                  {2, 4, 110ms, kBefore, false},
                  {1, 4, 120ms, kBefore, true},
                  {2, 5, 150ms, kBefore, true},
                  {1, 5, 160ms, kBefore, false},
                  {2, 6, 190ms, kBefore, true}}},
        // The clock steps between the two copies of a datagram: the second path is still
        // measured in step (1 ms behind, not ten seconds) and fills the first one's hole.
        Sequence{"AStepForwardLeavesAPathInStep", merged({{1, 1, 0ms, kBefore, true},
                                                          {2, 1, 1ms, kBefore, false},
                                                          {1, 2, 40ms, kBefore, true},
                                                          {2, 2, 10041ms, kAhead, false},
                                                          {1, 3, 10080ms, kAhead, true},
                                                          {2, 4, 10121ms, kAhead, true},
                                                          {1, 4, 10122ms, kAhead, false}})},
        Sequence{"AStepBackLeavesAPathInStep", merged({{1, 1, 0ms, kBefore, true},
                                                       {2, 1, 1ms, kBefore, false},
                                                       {1, 2, 40ms, kBefore, true},
                                                       {2, 2, -9959ms, kBack, false},
                                                       {1, 3, -9920ms, kBack, true},
                                                       {2, 4, -9879ms, kBack, true},
                                                       {1, 4, -9878ms, kBack, false}})}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// Many times as many datagrams as are remembered, over two paths, one of them repeating
// bytes now and then: each is taken once, its copy never, however the memory wraps.
TEST(PathChoiceMemory, RecognisesCopiesLongAfterItWrapped) {
    const std::chrono::system_clock::time_point epoch{std::chrono::hours(500000)};
    const auto offset = std::chrono::milliseconds(1000);
    PathChoice choice;
    ASSERT_TRUE(choice.take(1, epoch, offset, 0));
    int takenTwice = 0;
    int lost = 0;
    for (std::uint64_t datagram = 1; datagram < 5 * PathChoice::kRememberedDatagrams; ++datagram) {
        const auto at = epoch + std::chrono::microseconds(300 * datagram);
        // Every 97th datagram has the bytes of the one seven before it.
        const std::uint64_t digest = 1000 + (datagram % 97 == 0 ? datagram - 7 : datagram);
        lost += !choice.take(1, at, offset, digest);
        takenTwice += choice.take(2, at + std::chrono::microseconds(50), offset, digest);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(takenTwice, 0);
}

// Two paths of one camera, the second 40 ms behind (in step, near kInStep), the first
// losing a tenth of a second and then a few datagrams: while the second fills the holes,
// both bring new datagrams without a copy for up to its lag. It stays merged: every
// datagram is taken once.
TEST(PathChoiceHoles, ALaggingPathFillingALongHoleStaysMerged) {
    const std::chrono::system_clock::time_point epoch{std::chrono::hours(500000)};
    const auto offset = std::chrono::milliseconds(1000);
    constexpr int kDatagrams = 200;
    constexpr auto kSpacing = std::chrono::milliseconds(10);
    constexpr auto kLag = std::chrono::milliseconds(40);
    const auto lostOnTheFirst = [](int datagram) {
        return (datagram >= 10 && datagram < 20) || (datagram >= 100 && datagram < 105);
    };
    struct Arrival {
        std::chrono::milliseconds at;
        int interfaceIndex;
        int datagram;
    };
    std::vector<Arrival> arrivals;
    for (int datagram = 0; datagram < kDatagrams; ++datagram) {
        if (!lostOnTheFirst(datagram)) {
            arrivals.push_back({datagram * kSpacing, 1, datagram});
        }
        arrivals.push_back({datagram * kSpacing + kLag, 2, datagram});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    PathChoice choice;
    std::vector<int> taken(kDatagrams, 0);
    for (const Arrival& arrival : arrivals) {
        const std::uint64_t digest = 1000 + static_cast<std::uint64_t>(arrival.datagram);
        taken[static_cast<std::size_t>(arrival.datagram)] +=
            choice.take(arrival.interfaceIndex, epoch + arrival.at, offset,
                        choice.needsDigest(arrival.interfaceIndex) ? digest : 0);
    }
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), kDatagrams);
}

// Two networks carry one camera at 4 Mbit/s, the second's copies 0.1 ms behind; after a
// second the second network carries another camera at the same rate. The stream keeps
// every datagram of its camera once, and takes the other camera's only for kDiverged
// after the change.
TEST(PathChoiceOtherCamera, ANetworkThatTurnsToAnotherCameraIsLeftWithinTheBound) {
    const std::chrono::system_clock::time_point epoch{std::chrono::hours(500000)};
    const auto offset = std::chrono::milliseconds(1000);
    constexpr auto kSpacing = std::chrono::microseconds(2632);
    constexpr auto kChange = std::chrono::seconds(1);
    constexpr std::uint64_t kOtherCamera = 1u << 20;
    PathChoice choice;
    int ownTaken = 0;
    int own = 0;
    int otherTaken = 0;
    auto lastOtherTaken = std::chrono::microseconds::min();
    for (std::uint64_t datagram = 1; datagram < 1000; ++datagram) {
        const auto at = static_cast<std::int64_t>(datagram) * kSpacing;
        ++own;
        ownTaken += choice.take(1, epoch + at, offset, 1000 + datagram);
        const bool changed = at >= kChange;
        const auto copyAt = at + std::chrono::microseconds(changed ? 1300 : 100);
        const std::uint64_t digest = changed ? kOtherCamera + datagram : 1000 + datagram;
        if (choice.take(2, epoch + copyAt, offset, digest) && changed) {
            ++otherTaken;
            lastOtherTaken = copyAt;
        }
    }
    EXPECT_EQ(ownTaken, own);
    EXPECT_LE(otherTaken, PathChoice::kDiverged / kSpacing + 1);
    EXPECT_LE(lastOtherTaken, kChange + PathChoice::kDiverged + kSpacing);
}

TEST(PathChoiceDigest, TellsDatagramsApartByTheirBytesAndSize) {
    std::vector<char> datagram(1316, 'x');
    const std::uint64_t digest = PathChoice::digestOf(datagram.data(), 1316, 1316);
    EXPECT_EQ(PathChoice::digestOf(datagram.data(), 1316, 1316), digest);
    EXPECT_NE(PathChoice::digestOf(datagram.data(), 1316, 20000), digest) << "another size";
    for (const std::size_t changed : {std::size_t(0), std::size_t(700), std::size_t(1315)}) {
        std::vector<char> other = datagram;
        other[changed] = 'y';
        EXPECT_NE(PathChoice::digestOf(other.data(), 1316, 1316), digest) << "byte " << changed;
    }
}

}  // namespace
