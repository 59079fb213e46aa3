// Camera addresses come from operators and from whatever the host imports: arbitrary
// bytes as address, login and password, through the discovery manager as the host
// reaches it. Input: the three texts separated by NUL bytes; a text that is missing
// is passed as a null pointer, as a careless host might.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "generic_multicast_plugin.h"
#include "plugin_api.h"

namespace {

constexpr unsigned char kUntouched = 0xA5;
constexpr char kAuxText[] = "generic_multicast_plugin_aux";

ulocip::CameraDiscoveryManager* discoveryManager() {
    // One plug-in object for the whole run, as the host keeps it while it works.
    static ulocip::CameraDiscoveryManager* discovery = [] {
        ulopl::PluginInterface* plugin = createULOPluginInstance();
        auto* manager = static_cast<ulocip::CameraDiscoveryManager*>(
            plugin->queryInterface(ulocip::IID_CameraDiscoveryManager));
        plugin->releaseRef();  // the discovery manager's reference keeps the plug-in alive
        return manager;
    }();
    return discovery;
}

std::vector<std::string> splitAtNul(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> texts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && texts.size() < 3) {
            texts.emplace_back();
        } else if (data[i] != 0) {
            texts.back().push_back(static_cast<char>(data[i]));
        }
    }
    return texts;
}

const char* textOrNull(const std::vector<std::string>& texts, std::size_t index) {
    return index < texts.size() ? texts[index].c_str() : nullptr;
}

bool isTerminatedWithin(const char* field, std::size_t fieldSize) {
    return std::memchr(field, 0, fieldSize) != nullptr;
}

// The field holds the text's first bytes, cut at the field's last byte.
void checkBoundedCopy(const char* field, std::size_t fieldSize, const char* text) {
    FUZZ_CHECK(isTerminatedWithin(field, fieldSize));
    const std::size_t expected = text ? ::strnlen(text, fieldSize - 1) : 0;
    FUZZ_CHECK(std::strlen(field) == expected);
    FUZZ_CHECK(expected == 0 || std::memcmp(field, text, expected) == 0);
}

bool isLowerHex(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void checkAcceptedRecord(const ulocip::CameraInfo& camera, const char* address, const char* login,
                         const char* password) {
    FUZZ_CHECK(address != nullptr);
    checkBoundedCopy(camera.url, sizeof camera.url, address);
    checkBoundedCopy(camera.login, sizeof camera.login, login);
    checkBoundedCopy(camera.password, sizeof camera.password, password);
    FUZZ_CHECK(std::strlen(camera.uniqueId) == 32 && isLowerHex(camera.uniqueId, 32));
    FUZZ_CHECK(isTerminatedWithin(camera.modelName, sizeof camera.modelName));
    FUZZ_CHECK(camera.spareText[0] == '\0');
    FUZZ_CHECK(std::strcmp(camera.auxText, kAuxText) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    discoveryManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> texts = splitAtNul(data, size);
    const char* address = size == 0 ? nullptr : textOrNull(texts, 0);
    const char* login = textOrNull(texts, 1);
    const char* password = textOrNull(texts, 2);

    // Two records: only the first may ever be written.
    ulocip::CameraInfo cameras[2];
    std::memset(cameras, kUntouched, sizeof cameras);
    const int found = discoveryManager()->checkHostAddress(cameras, address, login, password);
    FUZZ_CHECK(found == 0 || found == 1);

    ulocip::CameraInfo untouched;
    std::memset(&untouched, kUntouched, sizeof untouched);
    FUZZ_CHECK(std::memcmp(&cameras[1], &untouched, sizeof untouched) == 0);
    if (found == 0) {
        FUZZ_CHECK(std::memcmp(&cameras[0], &untouched, sizeof untouched) == 0);
    } else {
        checkAcceptedRecord(cameras[0], address, login, password);
    }
    return 0;
}
