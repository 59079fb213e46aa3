#pragma once

#include <string>

namespace plugin_host {

// One key=value pair of an address's query, as the user wrote it (percent-encoding undone
// where that is safe to show), and whether the plug-in acts on it.
struct QueryKey {
    std::string key;
    std::string value;
    bool used = false;
};

}  // namespace plugin_host
