#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "path_choice.h"

namespace {

using namespace std::chrono_literals;
using multicast::PathChoice;

// One datagram as the path choice sees it: the interface it came on, its kernel arrival
// time on the system clock, and the system clock's offset from the steady clock when it
// was read (which a step of the system clock changes).
struct Datagram {
    int interfaceIndex;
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

TEST_P(PathChoiceSequences, TakeOneCopyOfEachDatagram) {
    const std::chrono::system_clock::time_point epoch{std::chrono::hours(500000)};
    PathChoice choice;
    int position = 0;
    for (const Datagram& datagram : GetParam().datagrams) {
        EXPECT_EQ(
            choice.take(datagram.interfaceIndex, epoch + datagram.arrival, datagram.clockOffset),
            datagram.taken)
            << "datagram " << position << " on interface " << datagram.interfaceIndex;
        ++position;
    }
}

// Offsets of the system clock from the steady clock: before and after a step.
constexpr std::chrono::milliseconds kBefore{1000};
constexpr std::chrono::milliseconds kAhead = kBefore + 10s;
constexpr std::chrono::milliseconds kBack = kBefore - 10s;

INSTANTIATE_TEST_SUITE_P(
    Arrivals, PathChoiceSequences,
    testing::Values(
        Sequence{"FirstInterfaceThatDeliversIsKept",
                 {{2, 0ms, kBefore, true},
                  {1, 1ms, kBefore, false},
                  {2, 40ms, kBefore, true},
                  {1, 41ms, kBefore, false},
                  {2, 80ms, kBefore, true}}},
        Sequence{"SwitchAfterTheDeliveringOneFellSilent",
                 {{1, 0ms, kBefore, true},
                  {2, 1ms, kBefore, false},
                  {2, 200ms, kBefore, false},
                  {2, 250ms, kBefore, true},
                  {1, 260ms, kBefore, false},
                  {2, 270ms, kBefore, true}}},
        Sequence{"SilenceJustShortOfTheSwitchKeepsTheInterface",
                 {{1, 0ms, kBefore, true},
                  {2, 249ms, kBefore, false},
                  {1, 249ms, kBefore, true},
                  {2, 490ms, kBefore, false}}},
        Sequence{
            "ASilentNetworkSwitchesToWhoeverComesFirst",
            {{1, 0ms, kBefore, true}, {2, 3000ms, kBefore, true}, {1, 3001ms, kBefore, false}}},
        // A reader that lags reads a second's datagrams at once: the arrival times, not
        // the reading, tell that the first interface never fell silent.
        Sequence{"LaggingReaderDoesNotSwitch",
                 {{1, 0ms, kBefore, true},
                  {2, 1ms, kBefore + 1ms, false},
                  {1, 100ms, kBefore + 2ms, true},
                  {2, 101ms, kBefore + 2ms, false},
                  {1, 200ms, kBefore + 3ms, true},
                  {2, 201ms, kBefore + 3ms, false}}},
        // The clock steps forward between two datagrams of the delivering interface: the
        // other interface's copy that follows is no reason to switch.
        Sequence{"StepForwardDoesNotSwitch",
                 {{1, 0ms, kBefore, true},
                  {2, 1ms, kBefore, false},
                  {1, 10040ms, kAhead, true},
                  {2, 10041ms, kAhead, false}}},
        // The step is seen at the reading of datagrams that arrived before it; the jump in
        // arrival times comes later and is taken less the step.
        Sequence{"StepForwardSeenBeforeItsArrivals",
                 {{1, 0ms, kBefore, true},
                  {1, 40ms, kAhead, true},
                  {2, 41ms, kAhead, false},
                  {2, 10080ms, kAhead, false},
                  {1, 10081ms, kAhead, true}}},
        // A step forward does not hold back a real silence that follows it.
        Sequence{
            "StepForwardThenRealSilenceSwitches",
            {{1, 0ms, kBefore, true}, {2, 10001ms, kAhead, false}, {2, 10300ms, kAhead, true}}},
        // Backwards, arrival times would make the silence negative for the step's length:
        // the delivering interface that then falls silent must still be switched from.
        Sequence{"StepBackStillSwitchesAfterSilence",
                 {{1, 0ms, kBefore, true},
                  {1, -9960ms, kBack, true},
                  {2, -9959ms, kBack, false},
                  {2, -9700ms, kBack, true},
                  {1, -9690ms, kBack, false}}},
        Sequence{"StepBackDoesNotSwitch",
                 {{1, 0ms, kBefore, true},
                  {2, -9999ms, kBack, false},
                  {1, -9960ms, kBack, true},
                  {2, -9959ms, kBack, false}}}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

}  // namespace
