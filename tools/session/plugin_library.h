#pragma once

#include <string>

#include "plugin_api.h"

namespace plugin_host {

// The plug-in's shared library, loaded with dlopen and unloaded when this goes away.
// Every object that the library made must be released before then.
class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library and finds its entry function; on failure error() says why.
    bool load(const std::string& path);
    // A new plug-in object with one reference for the caller, or null.
    ulopl::PluginInterface* createInstance() const;
    const std::string& error() const { return m_error; }

private:
    void* m_handle = nullptr;
    CreateULOPluginInstanceFunction m_createInstance = nullptr;
    std::string m_error;
};

// Where an installation or the build tree puts the plug-in beside bin/: the install
// library directory if the plug-in is there, else ../lib.
std::string defaultPluginPath();

}  // namespace plugin_host
