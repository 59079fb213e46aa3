#pragma once

#include <string>
#include <vector>

// Why a camera address is refused, for the user's eyes only: the plug-in itself
// answers just yes or no. Empty when this program sees nothing wrong.
std::string explainRefusedAddress(const std::string& url);

// Things about an accepted address that the user should know before waiting for data.
std::vector<std::string> addressWarnings(const std::string& url);
