#pragma once

// The plug-in library carries its version as a text that a host or a person finds in
// the file without loading it (strings(1), what(1)): this marker, then the version and
// the FFmpeg it was built with, up to a NUL. It is no symbol: the library exports only
// its entry function.
#define GENERIC_MULTICAST_PLUGIN_VERSION_MARKER "@(#)generic_multicast_plugin "

inline constexpr char kPluginVersionMarker[] = GENERIC_MULTICAST_PLUGIN_VERSION_MARKER;
