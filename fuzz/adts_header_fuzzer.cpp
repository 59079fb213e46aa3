// The ADTS header codec sees the first bytes of every AAC frame that a sender chooses
// to put on the wire, in the order the stream reader calls it.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "adts_header.h"
#include "fuzz_check.h"

namespace {

constexpr int kHeaderWithoutCrc = 7;
// With a CRC, each raw data block after the first adds its two-byte position.
constexpr int kCrcFieldBytes = 2;
constexpr int kAudioSpecificConfigSize = 2;
constexpr char kUntouchedMarker[] = "untouched";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int frameSize = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    AdtsHeader header;
    if (!header.decodeFromFrame(data, frameSize)) {
        return 0;
    }
    // The reader strips length() bytes off the frame: they must all be in it.
    const int length = header.length();
    const int crcBytes = header.hasCrc() ? kCrcFieldBytes * header.rawDataBlockCount() : 0;
    FUZZ_CHECK(length == kHeaderWithoutCrc + crcBytes);
    FUZZ_CHECK(length <= frameSize);
    FUZZ_CHECK(header.frameLength() >= length && header.frameLength() <= frameSize);

    QByteArray extradata(kUntouchedMarker);
    if (header.encodeToFfmpegExtradata(&extradata)) {
        FUZZ_CHECK(extradata.size() == kAudioSpecificConfigSize);
        // The config names the same object type, rate and channels as the header.
        const auto first = static_cast<unsigned char>(extradata[0]);
        const auto second = static_cast<unsigned char>(extradata[1]);
        FUZZ_CHECK(int(first >> 3) == header.audioObjectType());
        FUZZ_CHECK(int(((first & 7u) << 1) | (second >> 7)) == header.samplingFrequencyIndex());
        FUZZ_CHECK(int((second >> 3) & 15u) == header.channelConfiguration());
    } else {
        FUZZ_CHECK(extradata == kUntouchedMarker);
    }
    return 0;
}
