/*
 * Tells whether loopback is the sole interface this process can see, from the system's interface
 * list.
 */
#include "network_namespace.h"

#include <net/if.h>

#include <cstring>

namespace test_support {

bool inPrivateNetworkNamespace() {
    struct if_nameindex* interfaces = if_nameindex();
    if (!interfaces) {
        return false;
    }
    bool onlyLoopback = true;
    int count = 0;
    for (struct if_nameindex* it = interfaces; it->if_index != 0; ++it) {
        ++count;
        onlyLoopback = onlyLoopback && std::strcmp(it->if_name, "lo") == 0;
    }
    if_freenameindex(interfaces);
    // An empty list leaves onlyLoopback true, so the count has to rule it out.
    return onlyLoopback && count == 1;
}

}  // namespace test_support
