#include "path_choice.h"

namespace multicast {

namespace {

// How far the two clocks may drift apart between two readings without a step: the
// system clock's slewing stays far below it.
constexpr std::chrono::milliseconds kClockStepTolerance{20};

bool leansTheStepsWay(PathChoice::Duration gap, PathChoice::Duration step) {
    return step > PathChoice::Duration::zero() ? gap >= step / 2 : gap <= step / 2;
}

}  // namespace

bool PathChoice::take(int interfaceIndex, std::chrono::system_clock::time_point arrival,
                      Duration clockOffset) {
    if (m_delivering == 0) {
        m_delivering = interfaceIndex;
        m_lastArrival = arrival;
        m_clockOffset = clockOffset;
        return true;
    }
    m_silence += gapSinceLastArrival(arrival, clockOffset);
    if (interfaceIndex != m_delivering) {
        if (m_silence < kSwitchOverTime) {
            return false;
        }
        m_delivering = interfaceIndex;
    }
    m_silence = Duration::zero();
    return true;
}

PathChoice::Duration PathChoice::gapSinceLastArrival(std::chrono::system_clock::time_point arrival,
                                                     Duration clockOffset) {
    const Duration offsetChange = clockOffset - m_clockOffset;
    m_clockOffset = clockOffset;
    if (offsetChange > kClockStepTolerance || offsetChange < -kClockStepTolerance) {
        m_pendingStep += offsetChange;
    }
    Duration gap = arrival - m_lastArrival;
    m_lastArrival = arrival;
    if (m_pendingStep != Duration::zero() && leansTheStepsWay(gap, m_pendingStep)) {
        gap -= m_pendingStep;
        m_pendingStep = Duration::zero();
    }
    return gap > Duration::zero() ? gap : Duration::zero();
}

}  // namespace multicast
