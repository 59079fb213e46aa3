#pragma once

// Everything the host sees of a plug-in: interfaces, identifiers, records, codes.
#include "camera_integration.h"
#include "common_ref_manager.h"
#include "plugin_interface.h"

// The one symbol the host looks up by name.
extern "C" {
using CreateULOPluginInstanceFunction = ulopl::PluginInterface* (*)();
}
inline constexpr const char kCreatePluginInstanceSymbol[] = "createULOPluginInstance";
