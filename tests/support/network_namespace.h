#pragma once

namespace test_support {

// True when this process runs in a network namespace where loopback is the only
// interface, as scripts/netns-run makes it. Tests that send multicast skip otherwise.
bool inPrivateNetworkNamespace();

}  // namespace test_support

// Skips the current test unless it runs in a private network namespace.
#define REQUIRE_PRIVATE_NETWORK_NAMESPACE()                                          \
    do {                                                                             \
        if (!test_support::inPrivateNetworkNamespace()) {                            \
            GTEST_SKIP() << "needs a private network namespace (scripts/netns-run)"; \
        }                                                                            \
    } while (0)
