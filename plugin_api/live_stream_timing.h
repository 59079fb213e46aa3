#pragma once

#include <chrono>

namespace ulocip {

// How long a live stream may deliver nothing before it ends: no datagram for this long,
// or datagrams that make no accepted packet for this long, and getNextData answers
// RESULT_READ_FAILED (an open fails likewise). A host then asks for the live stream again.
constexpr std::chrono::milliseconds kLiveStreamReceiveTimeout{5000};

}  // namespace ulocip
