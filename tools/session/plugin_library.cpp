/*
 * Loads the plug-in's shared library, looks up its one entry function by name and calls it to make
 * plug-in objects; it also works out a default path from the program's own location. load() must
 * succeed before createInstance() gives anything but null.
 */
#include "session/plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace plugin_host {

PluginLibrary::~PluginLibrary() {
    if (m_handle) {
        ::dlclose(m_handle);
    }
}

bool PluginLibrary::load(const std::string& path) {
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = ::dlerror();
        m_error = reason ? reason : "dlopen failed on " + path;
        return false;
    }
    ::dlerror();
    // The dlerror() call above drops any older error, so the text read after a failed lookup
    // belongs to this dlsym().
    void* symbol = ::dlsym(m_handle, kCreatePluginInstanceSymbol);
    if (!symbol) {
        const char* reason = ::dlerror();
        m_error = path + " has no " + kCreatePluginInstanceSymbol + " function" +
                  (reason ? std::string(" (") + reason + ")" : std::string());
        return false;
    }
    m_createInstance = reinterpret_cast<CreateULOPluginInstanceFunction>(symbol);
    return true;
}

ulopl::PluginInterface* PluginLibrary::createInstance() const {
    return m_createInstance ? m_createInstance() : nullptr;
}

namespace {

std::string programDirectory() {
    char executable[PATH_MAX];
    // readlink() writes no terminator, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        return ".";
    }
    const std::string path(executable, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string defaultPluginPath() {
    static const char kLibraryName[] = "/libgeneric_multicast_plugin.so";
    const std::string directory = programDirectory();
    // From /opt/x/bin with a relative library directory of ../lib64 this gives
    // /opt/x/bin/../lib64/ and the library's name.
    const std::string installed = directory + "/" + PLUGIN_HOST_LIBDIR_FROM_BINDIR + kLibraryName;
    if (::access(installed.c_str(), F_OK) == 0) {
        return installed;
    }
    return directory + "/../lib" + kLibraryName;
}

}  // namespace plugin_host
