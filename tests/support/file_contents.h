#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace test_support {

// What the file holds, demuxed directly with libavformat: packets with a payload and
// a timestamp, per media type.
struct FileContents {
    std::map<int, int> packetsPerMediaType;
    std::map<int, int> packetsPerStream;
    std::map<int, std::int64_t> bytesPerStream;
};
FileContents demuxFile(const std::string& path);

}  // namespace test_support
