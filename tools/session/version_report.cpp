/*
 * Builds two version lines. The host's comes from asking the FFmpeg libraries at run time; the
 * plug-in's comes from searching the file's bytes for a marker and taking the text behind it. On
 * failure the latter returns an empty string and sets the error, which success leaves alone.
 */
#include "session/version_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "plugin_version.h"

namespace plugin_host {

namespace {

// Far more than the library is; a larger file is not the plug-in.
constexpr std::streamsize kMaxLibraryBytes = 256 << 20;
// A version text ends at its NUL long before this.
constexpr std::size_t kMaxVersionBytes = 200;

// Minor and micro take the low two bytes and major the bits above: 0x3C0864 gives 60.8.100.
std::string libraryVersion(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." +
           std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

}  // namespace

std::string hostVersionText() {
    return std::string("plugin-host ") + PLUGIN_HOST_VERSION + " (running with libavformat " +
           libraryVersion(avformat_version()) + ", libavcodec " +
           libraryVersion(avcodec_version()) + ", libavutil " + libraryVersion(avutil_version()) +
           ")";
}

std::string pluginVersionText(const std::string& libraryPath, std::string* error) {
    std::ifstream file(libraryPath, std::ios::binary);
    if (!file) {
        *error = "cannot read " + libraryPath + ": " + std::strerror(errno);
        return {};
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg gives -1 on failure, which must be caught before the size is cast to an unsigned
    // length.
    if (size < 0 || size > kMaxLibraryBytes) {
        *error = libraryPath + " is no plug-in library of a plausible size";
        return {};
    }
    file.seekg(0);
    std::string contents(static_cast<std::size_t>(size), '\0');
    file.read(&contents[0], size);
    const std::size_t marker = contents.find(kPluginVersionMarker);
    if (marker == std::string::npos) {
        *error = libraryPath + " carries no version of this plug-in";
        return {};
    }
    const std::size_t start = marker + std::strlen(kPluginVersionMarker);
    const std::size_t end = contents.find('\0', start);
    // With start 1012 and end 1030 this takes 18 bytes. Without a NUL, end is npos and the
    // difference huge, so the cap applies and substr stops at the end of the contents.
    return contents.substr(start, std::min(end - start, kMaxVersionBytes));
}

}  // namespace plugin_host
