#pragma once

#include <cstdint>
#include <limits>

namespace plugin_host {

// Sums and differences of microsecond timestamps that hold for every 64-bit value the
// plug-in may hand out: a result beyond the signed 64-bit range stops at its nearer end
// instead of wrapping, so a stream at the top of the range still orders and measures.

inline std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

inline std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return difference;
}

}  // namespace plugin_host
