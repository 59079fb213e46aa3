#pragma once

#include <string>

namespace plugin_host {

// The program's own version and the FFmpeg libraries it runs with, one line.
std::string hostVersionText();

// The version text built into the plug-in library (after its marker), read from the
// file without loading it; empty, with the reason, when the file cannot be read or
// carries none.
std::string pluginVersionText(const std::string& libraryPath, std::string* error);

}  // namespace plugin_host
