#pragma once

#include <gtest/gtest.h>

namespace test_support {

// Whether assert() is compiled in: in debug builds, and in any build with GMP_ASSERTIONS
// (scripts/test's builds). A release build has no checks to show.
#ifdef NDEBUG
constexpr bool kAssertionsOn = false;
#else
constexpr bool kAssertionsOn = true;
#endif

}  // namespace test_support

// Skips the current test unless assert() checks are compiled in, and makes a death test
// re-run the test binary for its child, which is safe beside the threads the test made.
#define REQUIRE_ASSERTIONS()                                    \
    do {                                                        \
        if (!test_support::kAssertionsOn) {                     \
            GTEST_SKIP() << "assertions are off in this build"; \
        }                                                       \
        GTEST_FLAG_SET(death_test_style, "threadsafe");         \
    } while (0)
