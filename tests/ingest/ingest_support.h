#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QStringList>
#include <QUrl>

#include "camera_integration.h"

class GenericMulticastStreamReader;

namespace ingest_test {

constexpr char kGroup[] = "239.1.1.1";
constexpr std::uint16_t kPort = 5000;

QUrl cameraUrl();

// Routes the host's log (Qt's message handler) into a list while it lives.
class LoggedAssertions {
public:
    LoggedAssertions();
    ~LoggedAssertions();
    LoggedAssertions(const LoggedAssertions&) = delete;
    LoggedAssertions& operator=(const LoggedAssertions&) = delete;

    QStringList texts() const;
    // How many logged texts contain the fragment.
    int count(const QString& fragment) const;
};

// One delivered packet, copied out of the host-facing interface.
struct Delivered {
    ulocip::DataPacketType type;
    unsigned channel;
    ulocip::CompressionType codec;
    unsigned flags;
    std::int64_t timestamp;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> extradata;
};

// Calls getNextData until it fails (at most maxPackets times); releases every packet.
std::vector<Delivered> readUntilFailure(GenericMulticastStreamReader& reader,
                                        int* finalResult = nullptr, int maxPackets = 100000);

}  // namespace ingest_test
