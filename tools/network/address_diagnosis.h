#pragma once

#include <string>
#include <vector>

namespace plugin_host {

// Why a camera address is refused, for the user's eyes only: the plug-in itself
// answers just yes or no. Empty when this program sees nothing wrong.
std::string explainRefusedAddress(const std::string& url);

// One key=value pair of an address's query, as the user wrote it (percent-encoding undone
// where that is safe to show), and whether the plug-in acts on it.
struct QueryKey {
    std::string key;
    std::string value;
    bool used = false;
};

// The query's pairs in their order, with the keys that the plug-in reads marked used.
std::vector<QueryKey> queryKeysOf(const std::string& url);

// "Address query" and one line per pair saying what the plug-in does with it; empty
// without a query.
std::string queryKeysAsText(const std::vector<QueryKey>& keys);

// Things about an accepted address that the user should know before waiting for data.
std::vector<std::string> addressWarnings(const std::string& url);

}  // namespace plugin_host
