#pragma once

#include <functional>

#include "camera_integration.h"

namespace test_support {

// Calls getNextData until it fails, at most maxPackets times, and hands every packet to
// keep before releasing it. Returns the last result.
int readEachPacket(ulocip::StreamReader& reader, int maxPackets,
                   const std::function<void(const ulocip::MediaDataPacket&)>& keep);

}  // namespace test_support
