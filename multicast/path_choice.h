#pragma once

#include <chrono>

namespace multicast {

// Which interface's copy of a group's datagrams a stream takes, when the group reaches
// the machine on several interfaces, each with a copy of every datagram: the first
// interface that delivers, and another only once that one has been silent for
// kSwitchOverTime, whereupon the other delivers.
//
// Silence is measured between the datagrams' kernel arrival times, not their reading, so
// that a reader that fell behind (or a host that paused its reading) neither switches over
// early, taking a copy again, nor late. Arrival times follow the system clock, which may be
// stepped: each datagram comes with the system clock's offset from the steady clock at its
// reading, and a change of that offset is a step. The gap in arrival times that spans the
// step (the first one that leans the step's way by half of it or more) is taken less the
// step, and a gap backwards, which only a step or the kernel's stamping on several cores can
// make, counts as none; so a step either way neither switches over nor holds a switch back.
//
// A plain value: one per stream, used on its reading thread.
class PathChoice {
public:
    static constexpr std::chrono::milliseconds kSwitchOverTime{250};

    using Duration = std::chrono::nanoseconds;

    // True when the datagram that arrived on the interface at the time given is the
    // stream's. clockOffset: the system clock less the steady clock when it was read.
    bool take(int interfaceIndex, std::chrono::system_clock::time_point arrival,
              Duration clockOffset);
    // The interface that delivers the stream; 0 before the first datagram.
    int deliveringInterface() const { return m_delivering; }

private:
    Duration gapSinceLastArrival(std::chrono::system_clock::time_point arrival,
                                 Duration clockOffset);

    int m_delivering = 0;
    std::chrono::system_clock::time_point m_lastArrival;  // of any interface
    Duration m_clockOffset{0};
    Duration m_pendingStep{0};  // a step of the system clock not yet seen in the arrivals
    Duration m_silence{0};      // of the delivering interface, in arrival time
};

}  // namespace multicast
