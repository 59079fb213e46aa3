/*
 * Fixes the binary contract through which a host drives a camera plug-in: interface identifiers,
 * result codes, plain data records and abstract classes with no behaviour of their own. A
 * CameraInfo record goes into createCameraManager, the resulting manager gives out encoders, an
 * encoder of the second generation gives out a StreamReader, and the reader hands over media
 * packets one call at a time. Later generations derive from earlier ones, so their objects still
 * serve callers that know only the base. Numbers, field offsets and the order of virtual methods
 * are all part of the contract, so extend it by adding a new interface.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_interface.h"

namespace ulocip {

using ulopl::ULO_GUID;

inline constexpr ULO_GUID IID_CameraDiscoveryManager = {{0x0d, 0x06, 0x13, 0x4f, 0x16, 0xd0, 0x41,
                                                         0xc8, 0x97, 0x52, 0xa3, 0x3e, 0x81, 0xfe,
                                                         0x9c, 0x75}};
inline constexpr ULO_GUID IID_BaseCameraManager = {{0xb7, 0xaa, 0x2f, 0xe8, 0x75, 0x92, 0x44, 0x59,
                                                    0xa5, 0x2f, 0xb0, 0x5e, 0x8e, 0x08, 0x9a,
                                                    0xfe}};
// An extended interface has an identifier of its own, although BaseCameraManager2 derives from
// BaseCameraManager: the bytes tell the two generations apart, so a new generation needs new bytes
// too.
inline constexpr ULO_GUID IID_BaseCameraManager2 = {{0x11, 0x81, 0xf2, 0x3b, 0x07, 0x1c, 0x46, 0x08,
                                                     0x89, 0xe3, 0x64, 0x8e, 0x1a, 0x73, 0x5b,
                                                     0x54}};
inline constexpr ULO_GUID IID_BaseCameraManager3 = {{0x84, 0x0d, 0xee, 0xcd, 0x2f, 0x9b, 0x48, 0x59,
                                                     0x90, 0x81, 0x95, 0x92, 0xd1, 0x71, 0x77,
                                                     0xf8}};
inline constexpr ULO_GUID IID_CameraMediaEncoder = {{0x52, 0x8f, 0xd6, 0x41, 0x52, 0xbb, 0x4f, 0x8b,
                                                     0xb2, 0x79, 0x6c, 0x21, 0xfe, 0xf5, 0xa2,
                                                     0xbb}};
inline constexpr ULO_GUID IID_CameraMediaEncoder2 = {{0x9a, 0x1b, 0xda, 0x18, 0x56, 0x3c, 0x42,
                                                      0xde, 0x8e, 0x23, 0xb9, 0x24, 0x4f, 0xd0,
                                                      0x06, 0x58}};
inline constexpr ULO_GUID IID_StreamReader = {{0xaf, 0xe4, 0xee, 0xda, 0x37, 0x70, 0x42, 0xc3, 0x83,
                                               0x81, 0xee, 0x3b, 0x55, 0x52, 0x25, 0x51}};
inline constexpr ULO_GUID IID_MediaDataPacket = {{0x76, 0x3c, 0x93, 0xdc, 0xa7, 0x7d, 0x41, 0xff,
                                                  0x80, 0x71, 0xb6, 0x4c, 0x4d, 0x3a, 0xfc, 0xff}};
inline constexpr ULO_GUID IID_MediaDataPacket2 = {{0x65, 0xe9, 0x54, 0x8d, 0x0b, 0xa6, 0x48, 0xcb,
                                                   0xa2, 0x17, 0xae, 0x6a, 0xe2, 0x70, 0xce, 0x7d}};

// Result codes of the status operations.
inline constexpr int RESULT_OK = 0;
// Every code but RESULT_OK is negative, so a sign test separates failure from success. Callers
// compile these numbers in: renumbering one changes its meaning for a host or plug-in that was not
// rebuilt.
inline constexpr int RESULT_BAD_ENCODER_INDEX = -2;
inline constexpr int RESULT_NOT_SUPPORTED = -21;
inline constexpr int RESULT_BUFFER_TOO_SMALL = -23;
inline constexpr int RESULT_READ_FAILED = -25;
inline constexpr int RESULT_NOT_READY = -26;
inline constexpr int RESULT_INTERRUPTED = -27;
inline constexpr int RESULT_PARAM_READ_ONLY = -40;
inline constexpr int RESULT_UNKNOWN_PARAM = -41;

// The underlying type is fixed because the enumeration crosses the plug-in boundary as a return
// value; without it the compiler could choose the size.
enum DataPacketType : std::int32_t {
    DATA_PACKET_AUDIO = 0,
    DATA_PACKET_VIDEO = 1,
    DATA_PACKET_OTHER = 2,
};

enum CompressionType : std::int32_t {
    CODEC_NONE = 0,
    CODEC_MPEG2_VIDEO = 1,
    CODEC_H263 = 2,
    CODEC_MJPEG = 3,
    CODEC_MPEG4 = 4,
    CODEC_H264 = 5,
    CODEC_THEORA = 6,
    CODEC_PNG = 7,
    CODEC_GIF = 8,
    // The audio codecs start at 0x15000 (86016) instead of following on from 8, so the values are
    // too sparse to index a table: map them with a switch.
    CODEC_MP2 = 0x15000,
    CODEC_MP3 = 0x15001,
    CODEC_AAC = 0x15002,
    CODEC_AC3 = 0x15003,
    CODEC_DTS = 0x15004,
    CODEC_PCM_S16LE = 0x15005,
    CODEC_PCM_MULAW = 0x15006,
    CODEC_VORBIS = 0x15007,
};

// Values of AudioFormat::sampleType.
enum SampleType : std::int32_t {
    SAMPLE_U8 = 0,
    SAMPLE_S16 = 1,
    SAMPLE_S32 = 2,
    SAMPLE_FLOAT = 3,
};

// A bit, not a value: test it with &, since flags() of 0x03 still has it set while a comparison
// with == would miss it.
inline constexpr unsigned int PACKET_FLAG_KEY = 0x01;

// The text lies inside the record, so a plain copy carries everything and no pointer has to stay
// valid. A terminated string has room for 255 characters in the 256-byte fields and 1023 in url.
struct CameraInfo {
    char modelName[256];
    char spareText[256];
    char uniqueId[256];
    char url[1024];
    char auxText[256];
    char login[256];
    char password[256];
};
// Six fields of 256 bytes and one of 1024 make 2560. The size is also the stride of an array of
// these records: with a different one, the two sides would disagree on where the second camera
// begins.
static_assert(sizeof(CameraInfo) == 2560, "CameraInfo is 2560 bytes");
// The size alone would not notice two equal fields changing places, such as login and password, so
// each offset is checked by name. For example, url starts after three 256-byte fields at 768, and
// auxText 1024 bytes later at 1792.
static_assert(offsetof(CameraInfo, modelName) == 0, "CameraInfo layout");
static_assert(offsetof(CameraInfo, spareText) == 256, "CameraInfo layout");
static_assert(offsetof(CameraInfo, uniqueId) == 512, "CameraInfo layout");
static_assert(offsetof(CameraInfo, url) == 768, "CameraInfo layout");
static_assert(offsetof(CameraInfo, auxText) == 1792, "CameraInfo layout");
static_assert(offsetof(CameraInfo, login) == 2048, "CameraInfo layout");
static_assert(offsetof(CameraInfo, password) == 2304, "CameraInfo layout");

struct AudioFormat {
    CompressionType codec;
    std::int32_t sampleRate;
    std::int32_t bitRate;
    // Holds bytes 12 to 15 so that channels stays at 16; keep it even if nothing reads it.
    std::int32_t reserved4;
    std::int32_t channels;
    // A plain integer, so reading it back as a SampleType takes a cast, and a value outside that
    // enumeration is possible.
    std::int32_t sampleType;
    std::int32_t channelLayout;
    std::int32_t reserved8;
    std::int32_t bitsPerCodedSample;
};
// Nine 4-byte fields give 36 bytes with no padding between them.
static_assert(sizeof(AudioFormat) == 36, "AudioFormat is 36 bytes");
static_assert(offsetof(AudioFormat, codec) == 0, "AudioFormat layout");
static_assert(offsetof(AudioFormat, sampleRate) == 4, "AudioFormat layout");
static_assert(offsetof(AudioFormat, bitRate) == 8, "AudioFormat layout");
static_assert(offsetof(AudioFormat, reserved4) == 12, "AudioFormat layout");
static_assert(offsetof(AudioFormat, channels) == 16, "AudioFormat layout");
static_assert(offsetof(AudioFormat, sampleType) == 20, "AudioFormat layout");
static_assert(offsetof(AudioFormat, channelLayout) == 24, "AudioFormat layout");
static_assert(offsetof(AudioFormat, reserved8) == 28, "AudioFormat layout");
static_assert(offsetof(AudioFormat, bitsPerCodedSample) == 32, "AudioFormat layout");
static_assert(sizeof(CompressionType) == 4 && sizeof(DataPacketType) == 4, "32-bit enumerations");

// Host types that only appear in signatures; this plug-in never touches them.
struct Resolution;
// These stay incomplete here, which is enough for pointers and references; code that creates one
// or reads its members needs the full definition.
struct ResolutionInfo;
struct Picture;
struct ArchiveSearchOptions;
struct TimePeriods;
class DtsArchiveReader;
class PtzManager;
class CameraMotionDataProvider;
class CameraRelayIOManager;

// Named ahead because each is used by an interface above its own definition: createCameraManager,
// for one, returns a BaseCameraManager that is defined only after it.
class BaseCameraManager;
class CameraMediaEncoder;
class StreamReader;
class MediaDataPacket;

class CameraDiscoveryManager : public ulopl::PluginInterface {
public:
    virtual ~CameraDiscoveryManager() {}
    virtual void getVendorName(char* vendorName) const = 0;
    virtual int findCameras(CameraInfo* cameras, const char* localInterface) = 0;
    virtual int checkHostAddress(CameraInfo* cameras, const char* address, const char* login,
                                 const char* password) = 0;
    virtual int fromMDNSData(const char* discoveredAddress, const unsigned char* mdnsResponse,
                             int mdnsResponseSize, CameraInfo* cameras) = 0;
    virtual int fromUpnpData(const char* upnpXml, int upnpXmlSize, CameraInfo* cameras) = 0;
    // The pointer is the whole answer: unlike getEncoder, the signature has no result code, which
    // leaves null as its only room to report a failure.
    virtual BaseCameraManager* createCameraManager(const CameraInfo& info) = 0;
    virtual int getReservedModelList(char** modelList, int* count) = 0;
};

class BaseCameraManager : public ulopl::PluginInterface {
public:
    virtual ~BaseCameraManager() {}
    virtual int getEncoderCount(int* count) const = 0;
    virtual int getEncoder(int index, CameraMediaEncoder** encoder) = 0;
    virtual int getCameraInfo(CameraInfo* info) const = 0;
    virtual int getCameraCapabilities(unsigned int* capabilities) const = 0;
    virtual void setCredentials(const char* login, const char* password) = 0;
    virtual int setAudioEnabled(int enabled) = 0;
    virtual PtzManager* getPtzManager() const = 0;
    virtual CameraMotionDataProvider* getCameraMotionDataProvider() const = 0;
    virtual CameraRelayIOManager* getCameraRelayIOManager() const = 0;
    virtual void getLastErrorString(char* errorString) const = 0;
};

// Its methods follow the inherited ones in the virtual table. A method added to BaseCameraManager
// would therefore shift these, and those of BaseCameraManager3, for callers built earlier.
class BaseCameraManager2 : public BaseCameraManager {
public:
    virtual ~BaseCameraManager2() {}
    virtual int createDtsArchiveReader(DtsArchiveReader** reader) const = 0;
    virtual int find(ArchiveSearchOptions* searchOptions, TimePeriods** result) const = 0;
    virtual int setMotionMask(Picture* motionMask) = 0;
};

class BaseCameraManager3 : public BaseCameraManager2 {
public:
    virtual ~BaseCameraManager3() {}
    virtual const char* getParametersDescriptionXML() const = 0;
    // The size travels by pointer, so an implementation can write one back beside its result code.
    virtual int getParamValue(const char* paramId, char* valueBuffer, int* bufferSize) const = 0;
    virtual int setParamValue(const char* paramId, const char* value) = 0;
};

class CameraMediaEncoder : public ulopl::PluginInterface {
public:
    virtual ~CameraMediaEncoder() {}
    virtual int getMediaUrl(char* urlBuffer) const = 0;
    virtual int getResolutionList(ResolutionInfo* resolutions, int* count) const = 0;
    virtual int getMaxBitrate(int* bitrate) const = 0;
    virtual int setResolution(const Resolution& resolution) = 0;
    // The request and the outcome are separate, so an encoder can report a rate other than the one
    // asked for.
    virtual int setFps(const float& fps, float* selectedFps) = 0;
    virtual int setBitrate(int bitrate, int* selectedBitrate) = 0;
};

class CameraMediaEncoder2 : public CameraMediaEncoder {
public:
    virtual ~CameraMediaEncoder2() {}
    virtual StreamReader* getLiveStreamReader() = 0;
    // The callee writes into the caller's record, which is why both sides must agree on its 36
    // bytes.
    virtual int getAudioFormat(AudioFormat* audioFormat) const = 0;
};

class StreamReader : public ulopl::PluginInterface {
public:
    virtual ~StreamReader() {}
    // The packet comes back through the argument, leaving the return value for a result code; look
    // at the code before using the pointer.
    virtual int getNextData(MediaDataPacket** packet) = 0;
    virtual void interrupt() = 0;
};

class MediaDataPacket : public ulopl::PluginInterface {
public:
    virtual ~MediaDataPacket() {}
    virtual std::uint64_t timestamp() const = 0;
    virtual DataPacketType type() const = 0;
    // Untyped and without a length: read at most dataSize() bytes, and interpret them by type()
    // and codecType().
    virtual const void* data() const = 0;
    virtual std::uint64_t dataSize() const = 0;
    virtual unsigned int channelNumber() const = 0;
    virtual CompressionType codecType() const = 0;
    virtual unsigned int flags() const = 0;
    virtual unsigned int cSeq() const = 0;
};

class MediaDataPacket2 : public MediaDataPacket {
public:
    virtual ~MediaDataPacket2() {}
    virtual const void* extradata() const = 0;
    // A signed int, unlike the 64-bit unsigned dataSize(): check for a negative value before
    // comparing or adding the two, since -1 would convert to a huge size.
    virtual int extradataSize() const = 0;
};

}  // namespace ulocip
