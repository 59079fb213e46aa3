#pragma once

#include <cstdint>
#include <string>

#include <vector>
#include "camera_address.h"

#include "network/query_key.h"

namespace plugin_host {

// Why a camera address is refused, for the user's eyes only: the plug-in itself
// answers just yes or no. Empty when this program sees nothing wrong.
std::string explainRefusedAddress(const std::string& url);

// The query's pairs in their order, with the keys that the plug-in reads marked used.
std::vector<QueryKey> queryKeysOf(const std::string& url);

// "Address query" and one line per pair saying what the plug-in does with it; empty
// without a query.
std::string queryKeysAsText(const std::vector<QueryKey>& keys);

// The group, port and query options that the plug-in receives for an address it accepted,
// read as it reads them: a shorthand group such as 239.1.1 stands for 239.1.0.1, and no
// port for 65535. Empty (a null group) for an address it refuses.
multicast::CameraAddress receiveAddressOf(const std::string& url);

// The group and port of receiveAddressOf, as text for the reports.
struct ReceiveEndpoint {
    std::string group;
    std::uint16_t port = 0;
};
ReceiveEndpoint receiveEndpointOf(const std::string& url);

// Things about an accepted address that the user should know before waiting for data.
std::vector<std::string> addressWarnings(const std::string& url);

}  // namespace plugin_host
