// The host calls each operation through a fixed slot of the virtual table, with fixed
// argument and result types. This reads both back from the compiled interfaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "plugin_api.h"

namespace {

// Under the Itanium C++ ABI (Linux x86-64) a pointer to a virtual member function holds
// one plus the byte offset of its slot in the virtual table. The destructor takes the
// first two slots (complete and deleting), so queryInterface is slot 2.
template <typename MemberFunction>
long slotOf(MemberFunction member) {
    // The copy below fills exactly two words, so a member pointer of another size must not
    // compile.
    static_assert(sizeof member == 2 * sizeof(void*), "an Itanium member function pointer");
    std::uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    // A virtual function is stored as an odd number, one plus a slot offset that is a multiple of
    // eight. An even first word is therefore taken as a plain function address.
    if ((words[0] & 1u) == 0) {
        return -1;  // not virtual
    }
    // With eight-byte pointers, queryInterface at byte offset 16 is stored as 17, and (17 - 1) / 8
    // gives slot 2.
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// One row of a table: the slot read from the compiled class beside the slot the host uses.
struct SlotCase {
    const char* operation;
    long slot;
    long expected;
};

// Found by gtest through the argument's namespace; a failure then shows the operation instead of
// the bytes of the struct.
void PrintTo(const SlotCase& c, std::ostream* out) {
    *out << c.operation;
}

// A gtest name may not contain colons, so only the part after the last one is kept:
// "ulopl::PluginInterface::addRef" becomes "addRef". Without a colon rfind gives npos, the sum
// wraps to 0 and the whole string is used. Names must differ within one instantiation.
std::string operationName(const testing::TestParamInfo<SlotCase>& info) {
    const std::string operation = info.param.operation;
    return operation.substr(operation.rfind(':') + 1);
}

// The signature is spelled out, so a changed argument or result type fails to compile.
#define SLOT(Class, Operation, Signature, Expected)                                          \
    SlotCase {                                                                               \
#Class "::" #Operation, slotOf(static_cast <Signature>(&Class::Operation)), Expected \
    }

// All the tables below share this fixture; the prefix given to each instantiation keeps their
// tests apart.
class InterfaceSlot : public testing::TestWithParam<SlotCase> {};

// An operation that is no longer virtual gives -1, which matches no expected slot, so it fails
// here as a moved one does.
TEST_P(InterfaceSlot, IsWhereTheHostCallsIt) {
    EXPECT_EQ(GetParam().slot, GetParam().expected);
}

using ulocip::AudioFormat;
using ulocip::CameraInfo;
using ulopl::ULO_GUID;

// The three operations of PluginInterface fill slots 2 to 4, so the first operation an interface
// adds itself is expected in slot 5. An operation inserted ahead of others shifts all the later
// ones and fails each of their rows.
INSTANTIATE_TEST_SUITE_P(
    PluginInterface, InterfaceSlot,
    testing::Values(
        SLOT(ulopl::PluginInterface, queryInterface,
             void* (ulopl::PluginInterface::*)(const ULO_GUID&), 2),
        SLOT(ulopl::PluginInterface, addRef, unsigned int (ulopl::PluginInterface::*)(), 3),
        SLOT(ulopl::PluginInterface, releaseRef, unsigned int (ulopl::PluginInterface::*)(), 4),
        SLOT(ulopl::Plugin, name, const char* (ulopl::Plugin::*)() const, 5),
        SLOT(ulopl::Plugin, setSettings, void (ulopl::Plugin::*)(const ulopl::Setting*, int), 6)),
    operationName);

using Discovery = ulocip::CameraDiscoveryManager;
// The class is written as the alias because the macro turns its argument into text as it stands;
// the reported name is "Discovery::findCameras". getVendorName sits in slot 5, where Plugin has
// name, so the two interfaces are separate branches above PluginInterface.
INSTANTIATE_TEST_SUITE_P(
    CameraDiscoveryManager, InterfaceSlot,
    testing::Values(
        SLOT(Discovery, getVendorName, void (Discovery::*)(char*) const, 5),
        SLOT(Discovery, findCameras, int (Discovery::*)(CameraInfo*, const char*), 6),
        SLOT(Discovery, checkHostAddress,
             int (Discovery::*)(CameraInfo*, const char*, const char*, const char*), 7),
        SLOT(Discovery, fromMDNSData,
             int (Discovery::*)(const char*, const unsigned char*, int, CameraInfo*), 8),
        SLOT(Discovery, fromUpnpData, int (Discovery::*)(const char*, int, CameraInfo*), 9),
        SLOT(Discovery, createCameraManager,
             ulocip::BaseCameraManager* (Discovery::*)(const CameraInfo&), 10),
        SLOT(Discovery, getReservedModelList, int (Discovery::*)(char**, int*), 11)),
    operationName);

using Camera = ulocip::BaseCameraManager3;
// The table covers slots 5 to 20 without a gap. When an operation is inherited, its member pointer
// has the type of the base class, and the static_cast in the macro converts it to the Camera type
// named in the row.
INSTANTIATE_TEST_SUITE_P(
    BaseCameraManager3, InterfaceSlot,
    testing::Values(
        SLOT(Camera, getEncoderCount, int (Camera::*)(int*) const, 5),
        SLOT(Camera, getEncoder, int (Camera::*)(int, ulocip::CameraMediaEncoder**), 6),
        SLOT(Camera, getCameraInfo, int (Camera::*)(CameraInfo*) const, 7),
        SLOT(Camera, getCameraCapabilities, int (Camera::*)(unsigned int*) const, 8),
        SLOT(Camera, setCredentials, void (Camera::*)(const char*, const char*), 9),
        SLOT(Camera, setAudioEnabled, int (Camera::*)(int), 10),
        SLOT(Camera, getPtzManager, ulocip::PtzManager* (Camera::*)() const, 11),
        SLOT(Camera, getCameraMotionDataProvider,
             ulocip::CameraMotionDataProvider* (Camera::*)() const, 12),
        SLOT(Camera, getCameraRelayIOManager, ulocip::CameraRelayIOManager* (Camera::*)() const,
             13),
        SLOT(Camera, getLastErrorString, void (Camera::*)(char*) const, 14),
        SLOT(Camera, createDtsArchiveReader, int (Camera::*)(ulocip::DtsArchiveReader**) const, 15),
        SLOT(Camera, find,
             int (Camera::*)(ulocip::ArchiveSearchOptions*, ulocip::TimePeriods**) const, 16),
        SLOT(Camera, setMotionMask, int (Camera::*)(ulocip::Picture*), 17),
        SLOT(Camera, getParametersDescriptionXML, const char* (Camera::*)() const, 18),
        SLOT(Camera, getParamValue, int (Camera::*)(const char*, char*, int*) const, 19),
        SLOT(Camera, setParamValue, int (Camera::*)(const char*, const char*), 20)),
    operationName);

using Encoder = ulocip::CameraMediaEncoder2;
// The const at the end of a signature counts too: a const operation does not convert to a pointer
// without it, so getLiveStreamReader must stay non-const. setFps takes its first argument by
// reference, which travels as an address; passing it by value would break the host's call although
// the slot stayed 9.
INSTANTIATE_TEST_SUITE_P(
    CameraMediaEncoder2, InterfaceSlot,
    testing::Values(SLOT(Encoder, getMediaUrl, int (Encoder::*)(char*) const, 5),
                    SLOT(Encoder, getResolutionList,
                         int (Encoder::*)(ulocip::ResolutionInfo*, int*) const, 6),
                    SLOT(Encoder, getMaxBitrate, int (Encoder::*)(int*) const, 7),
                    SLOT(Encoder, setResolution, int (Encoder::*)(const ulocip::Resolution&), 8),
                    SLOT(Encoder, setFps, int (Encoder::*)(const float&, float*), 9),
                    SLOT(Encoder, setBitrate, int (Encoder::*)(int, int*), 10),
                    SLOT(Encoder, getLiveStreamReader, ulocip::StreamReader* (Encoder::*)(), 11),
                    SLOT(Encoder, getAudioFormat, int (Encoder::*)(AudioFormat*) const, 12)),
    operationName);

using Reader = ulocip::StreamReader;
using Packet = ulocip::MediaDataPacket2;
// Two interfaces share this table, and each starts again at slot 5. That works because no
// operation name occurs in both, so the generated test names stay unique. Result widths matter
// here: dataSize returns 64 bits, extradataSize an int.
INSTANTIATE_TEST_SUITE_P(
    StreamReaderAndPacket, InterfaceSlot,
    testing::Values(SLOT(Reader, getNextData, int (Reader::*)(ulocip::MediaDataPacket**), 5),
                    SLOT(Reader, interrupt, void (Reader::*)(), 6),
                    SLOT(Packet, timestamp, std::uint64_t (Packet::*)() const, 5),
                    SLOT(Packet, type, ulocip::DataPacketType (Packet::*)() const, 6),
                    SLOT(Packet, data, const void* (Packet::*)() const, 7),
                    SLOT(Packet, dataSize, std::uint64_t (Packet::*)() const, 8),
                    SLOT(Packet, channelNumber, unsigned int (Packet::*)() const, 9),
                    SLOT(Packet, codecType, ulocip::CompressionType (Packet::*)() const, 10),
                    SLOT(Packet, flags, unsigned int (Packet::*)() const, 11),
                    SLOT(Packet, cSeq, unsigned int (Packet::*)() const, 12),
                    SLOT(Packet, extradata, const void* (Packet::*)() const, 13),
                    SLOT(Packet, extradataSize, int (Packet::*)() const, 14)),
    operationName);

}  // namespace
