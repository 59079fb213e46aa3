#pragma once

#include <cstring>

namespace ulopl {

// 16 bytes compared bytewise; no ordering and no text form.
struct ULO_GUID {
    unsigned char bytes[16];
};
static_assert(sizeof(ULO_GUID) == 16, "ULO_GUID is 16 bytes");

inline bool operator==(const ULO_GUID& a, const ULO_GUID& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}
inline bool operator!=(const ULO_GUID& a, const ULO_GUID& b) {
    return !(a == b);
}

inline constexpr ULO_GUID IID_PluginInterface = {{0xe0, 0x3b, 0x85, 0x32, 0x95, 0x31, 0x41, 0xd6,
                                                  0x98, 0x2a, 0xca, 0x7b, 0xf0, 0x26, 0x97, 0x80}};
inline constexpr ULO_GUID IID_Plugin = {{0xe5, 0x3c, 0xf9, 0x3d, 0x61, 0xd3, 0x42, 0x61, 0x9d, 0x25,
                                         0x9b, 0x7b, 0x3f, 0x3a, 0x81, 0x2b}};

// Host setting record; this plug-in never reads one.
struct Setting;

// The slot order of every interface below is the host's calling contract.
class PluginInterface {
public:
    virtual ~PluginInterface() {}
    virtual void* queryInterface(const ULO_GUID& interfaceId) = 0;
    virtual unsigned int addRef() = 0;
    virtual unsigned int releaseRef() = 0;
};

class Plugin : public PluginInterface {
public:
    virtual ~Plugin() {}
    virtual const char* name() const = 0;
    virtual void setSettings(const Setting* settings, int count) = 0;
};

}  // namespace ulopl
