// Replays an MPEG-TS file to one or more multicast groups, as a camera would send it:
// 1316-byte datagrams (seven TS packets) at a constant bit rate, or each video frame
// back to back at the frame rate (--burst), as cameras send key frames. With --send-log
// it writes when each datagram that starts a video frame went out, for the receivers'
// delivery delay.

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "network_namespace.h"
#include "receiver_loop.h"
#include "test_streams.h"

namespace {

constexpr std::size_t kTsPacketSize = 188;
constexpr std::size_t kPacketsPerDatagram = 7;
constexpr std::size_t kDatagramSize = kTsPacketSize * kPacketsPerDatagram;
constexpr unsigned kBatchLimit = 64;
// Shortest sleep between two wake-ups: at high rates several datagrams go per wake-up
// rather than one wake-up per datagram.
constexpr std::int64_t kMinimumWakeStepNs = 50000;
constexpr std::int64_t kStartLeadNs = 20000000;
constexpr std::size_t kNoVideoStart = static_cast<std::size_t>(-1);

struct Datagram {
    std::size_t offset;
    std::size_t size;
    std::size_t frame;  // in burst mode, the frame it belongs to; else 0
    // The number in the file of the video PES that starts in it, or kNoVideoStart.
    std::size_t videoStart;
};

// The file cut into datagrams, and for burst mode into frames: a PES start on the video
// PID begins a new frame, which takes every TS packet up to the next one.
struct Stream {
    std::vector<std::uint8_t> bytes;
    std::vector<Datagram> datagrams;
    std::uint64_t videoPesStarts = 0;
    std::uint64_t audioPesStarts = 0;
};

enum class PesKind { None, Video, Audio, Other };

PesKind pesKindOf(const std::uint8_t* packet) {
    const bool unitStart = (packet[1] & 0x40) != 0;
    const int adaptation = (packet[3] >> 4) & 0x3;
    if (!unitStart || !(adaptation & 0x1)) {
        return PesKind::None;
    }
    std::size_t payload = 4;
    if (adaptation & 0x2) {
        payload += 1 + packet[4];
    }
    if (payload + 4 > kTsPacketSize || packet[payload] != 0 || packet[payload + 1] != 0 ||
        packet[payload + 2] != 1) {
        return PesKind::None;
    }
    const std::uint8_t streamId = packet[payload + 3];
    if (streamId >= 0xE0 && streamId <= 0xEF) {
        return PesKind::Video;
    }
    if ((streamId >= 0xC0 && streamId <= 0xDF) || streamId == 0xBD) {
        return PesKind::Audio;
    }
    return PesKind::Other;
}

// Constant-rate mode keeps full 1316-byte datagrams; only burst mode cuts at frames.
bool cutIntoDatagrams(Stream* stream, bool cutAtFrames, std::string* error) {
    const std::size_t packets = stream->bytes.size() / kTsPacketSize;
    if (packets == 0 || stream->bytes.size() % kTsPacketSize != 0) {
        *error = "not a whole number of TS packets";
        return false;
    }
    std::size_t datagramStart = 0;
    std::size_t packetsInDatagram = 0;
    std::size_t frame = 0;
    std::size_t videoStart = kNoVideoStart;
    auto closeDatagram = [&](std::size_t end) {
        if (end > datagramStart) {
            stream->datagrams.push_back({datagramStart, end - datagramStart, frame, videoStart});
        }
        datagramStart = end;
        packetsInDatagram = 0;
        videoStart = kNoVideoStart;
    };
    for (std::size_t index = 0; index < packets; ++index) {
        const std::size_t offset = index * kTsPacketSize;
        const std::uint8_t* packet = stream->bytes.data() + offset;
        if (packet[0] != 0x47) {
            *error = "lost TS sync at byte " + std::to_string(offset);
            return false;
        }
        const PesKind kind = pesKindOf(packet);
        if (kind == PesKind::Video) {
            if (cutAtFrames) {
                closeDatagram(offset);
                // Whatever came before the first video PES is frame 0 of its own.
                if (!stream->datagrams.empty()) {
                    ++frame;
                }
            }
            videoStart = stream->videoPesStarts++;
        } else if (kind == PesKind::Audio) {
            ++stream->audioPesStarts;
        }
        if (++packetsInDatagram == kPacketsPerDatagram) {
            closeDatagram(offset + kTsPacketSize);
        }
    }
    closeDatagram(stream->bytes.size());
    return true;
}

// Keeps the first frames of the file only: everything before the video PES that would
// start frame number `frames`, so that every frame sent is whole.
void keepFirstFrames(Stream* stream, std::size_t frames) {
    std::size_t seen = 0;
    for (std::size_t offset = 0; offset + kTsPacketSize <= stream->bytes.size();
         offset += kTsPacketSize) {
        if (pesKindOf(stream->bytes.data() + offset) == PesKind::Video && seen++ == frames) {
            stream->bytes.resize(offset);
            return;
        }
    }
}

void sleepUntil(std::int64_t deadlineNs) {
    timespec deadline{};
    deadline.tv_sec = deadlineNs / 1000000000;
    deadline.tv_nsec = deadlineNs % 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// One destination group with its own position in the replay.
struct Destination {
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    std::size_t next = 0;  // index over loops × datagrams
    std::int64_t phaseNs = 0;
};

class Schedule {
public:
    Schedule(const Stream& stream, bool burst, double bitsPerSecond, double framesPerSecond,
             std::size_t loops)
        : m_stream(stream), m_burst(burst), m_loops(loops) {
        const double bytesPerNs = bitsPerSecond / 8e9;
        m_nsPerByte = bytesPerNs > 0 ? 1.0 / bytesPerNs : 0;
        m_nsPerFrame = framesPerSecond > 0 ? 1e9 / framesPerSecond : 0;
        m_framesPerLoop = stream.datagrams.back().frame + 1;
    }

    std::size_t total() const { return m_stream.datagrams.size() * m_loops; }
    const Datagram& datagram(std::size_t index) const {
        return m_stream.datagrams[index % m_stream.datagrams.size()];
    }
    // The number over all loops of the video PES that starts in datagram index, or
    // kNoVideoStart.
    std::size_t videoStart(std::size_t index) const {
        const Datagram& datagram = this->datagram(index);
        if (datagram.videoStart == kNoVideoStart) {
            return kNoVideoStart;
        }
        const std::size_t loop = index / m_stream.datagrams.size();
        return loop * m_stream.videoPesStarts + datagram.videoStart;
    }

    // Nanoseconds after the start at which datagram index is due.
    std::int64_t dueNs(std::size_t index) const {
        const std::size_t loop = index / m_stream.datagrams.size();
        const Datagram& datagram = m_stream.datagrams[index % m_stream.datagrams.size()];
        if (m_burst) {
            const std::size_t frame = loop * m_framesPerLoop + datagram.frame;
            return static_cast<std::int64_t>(static_cast<double>(frame) * m_nsPerFrame);
        }
        const double bytes =
            static_cast<double>(loop) * static_cast<double>(m_stream.bytes.size()) +
            static_cast<double>(datagram.offset);
        return static_cast<std::int64_t>(bytes * m_nsPerByte);
    }

private:
    const Stream& m_stream;
    bool m_burst;
    std::size_t m_loops;
    double m_nsPerByte = 0;
    double m_nsPerFrame = 0;
    std::size_t m_framesPerLoop = 0;
};

// Sends to groups of the family given out of the interface given (by index).
int openSenderSocket(int family, unsigned interfaceIndex) {
    const int descriptor = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    const int bigBuffer = 8 << 20;
    bool ok = false;
    if (family == AF_INET6) {
        const int index = static_cast<int>(interfaceIndex);
        const int loop = 1;
        ok = ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0 &&
             ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop) == 0;
    } else {
        ip_mreqn interface {};
        interface.imr_ifindex = static_cast<int>(interfaceIndex);
        const unsigned char loop = 1;
        ok = ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) ==
                 0 &&
             ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
    }
    if (!ok) {
        ::close(descriptor);
        return -1;
    }
    if (::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUFFORCE, &bigBuffer, sizeof bigBuffer) != 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &bigBuffer, sizeof bigBuffer);
    }
    return descriptor;
}

struct SendTotals {
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0;
    std::uint64_t errors = 0;
    std::int64_t maxLagNs = 0;
};

// When the datagram that starts each video frame of each stream was handed to the
// kernel. On loopback the kernel queues it on every member socket within that call, so
// this is when it arrived, give or take the call's own time.
struct SendRecord {
    std::size_t stream;
    std::size_t frame;
    std::int64_t timeNs;
};

class SendLog {
public:
    explicit SendLog(bool enabled) : m_enabled(enabled) {}

    bool enabled() const { return m_enabled; }
    void add(std::size_t stream, std::size_t frame) { m_pending.push_back({stream, frame, 0}); }
    // Stamps what was added since the last call with the time now.
    void stampPending() {
        const std::int64_t now = bench::monotonicNs();
        for (SendRecord& record : m_pending) {
            record.timeNs = now;
            m_records.push_back(record);
        }
        m_pending.clear();
    }
    bool write(const std::string& path) const {
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (!file) {
            return false;
        }
        for (const SendRecord& record : m_records) {
            std::fprintf(file, "%zu %zu %lld\n", record.stream, record.frame,
                         static_cast<long long>(record.timeNs));
        }
        return std::fclose(file) == 0;
    }

private:
    bool m_enabled;
    std::vector<SendRecord> m_pending;
    std::vector<SendRecord> m_records;
};

class BatchSender {
public:
    BatchSender(int descriptor, const Stream& stream, SendTotals* totals, SendLog* log)
        : m_descriptor(descriptor), m_stream(stream), m_totals(totals), m_log(log) {}

    void add(const Datagram& datagram, const Destination& destination) {
        iovec& vector = m_vectors[m_count];
        vector.iov_base = const_cast<std::uint8_t*>(m_stream.bytes.data() + datagram.offset);
        vector.iov_len = datagram.size;
        mmsghdr& message = m_messages[m_count];
        message = mmsghdr{};
        message.msg_hdr.msg_name = const_cast<sockaddr_storage*>(&destination.address);
        message.msg_hdr.msg_namelen = destination.addressLength;
        message.msg_hdr.msg_iov = &vector;
        message.msg_hdr.msg_iovlen = 1;
        if (++m_count == kBatchLimit) {
            flush();
        }
    }

    SendLog& log() { return *m_log; }

    void flush() {
        m_log->stampPending();
        unsigned sent = 0;
        while (sent < m_count) {
            const int result = ::sendmmsg(m_descriptor, m_messages + sent, m_count - sent, 0);
            if (result > 0) {
                for (unsigned i = sent; i < sent + static_cast<unsigned>(result); ++i) {
                    m_totals->bytes += m_vectors[i].iov_len;
                }
                m_totals->datagrams += static_cast<unsigned>(result);
                sent += static_cast<unsigned>(result);
            } else if (errno != EINTR) {
                // A datagram the kernel refused counts as sent and lost, like on a wire.
                ++m_totals->errors;
                ++sent;
            }
        }
        m_count = 0;
    }

private:
    int m_descriptor;
    const Stream& m_stream;
    SendTotals* m_totals;
    SendLog* m_log;
    mmsghdr m_messages[kBatchLimit];
    iovec m_vectors[kBatchLimit];
    unsigned m_count = 0;
};

// Returns the seconds from the first due datagram to the last one sent.
double run(const Schedule& schedule, std::vector<Destination>* destinations, BatchSender* sender,
           SendTotals* totals) {
    const std::int64_t start = bench::monotonicNs() + kStartLeadNs;
    std::int64_t lastWake = start;
    sleepUntil(start);
    for (;;) {
        const std::int64_t now = bench::monotonicNs() - start;
        std::int64_t nextDue = -1;
        for (std::size_t stream = 0; stream < destinations->size(); ++stream) {
            Destination& destination = (*destinations)[stream];
            while (destination.next < schedule.total()) {
                const std::int64_t due = schedule.dueNs(destination.next) + destination.phaseNs;
                if (due > now) {
                    nextDue = nextDue < 0 ? due : std::min(nextDue, due);
                    break;
                }
                totals->maxLagNs = std::max(totals->maxLagNs, now - due);
                const std::size_t videoStart = schedule.videoStart(destination.next);
                if (sender->log().enabled() && videoStart != kNoVideoStart) {
                    sender->log().add(stream, videoStart);
                }
                sender->add(schedule.datagram(destination.next), destination);
                ++destination.next;
            }
        }
        sender->flush();
        if (nextDue < 0) {
            return static_cast<double>(bench::monotonicNs() - start) / 1e9;
        }
        lastWake = std::max(start + nextDue, lastWake + kMinimumWakeStepNs);
        sleepUntil(lastWake);
    }
}

// Group i of count: the first one given, IPv4 or IPv6, plus i.
std::vector<Destination> destinationsFrom(const std::string& firstGroup, std::uint16_t port,
                                          std::size_t count, std::int64_t spreadNs) {
    in_addr first{};
    in6_addr first6{};
    const bool ipv6 = inet_pton(AF_INET6, firstGroup.c_str(), &first6) == 1;
    if (!ipv6 && inet_pton(AF_INET, firstGroup.c_str(), &first) != 1) {
        return {};
    }
    std::vector<Destination> destinations(count);
    for (std::size_t i = 0; i < count; ++i) {
        Destination& destination = destinations[i];
        const auto offset = static_cast<std::uint32_t>(i);
        if (ipv6) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&destination.address);
            address->sin6_family = AF_INET6;
            address->sin6_port = htons(port);
            address->sin6_addr = first6;
            std::uint32_t last;
            std::memcpy(&last, first6.s6_addr + 12, sizeof last);
            last = htonl(ntohl(last) + offset);
            std::memcpy(address->sin6_addr.s6_addr + 12, &last, sizeof last);
            destination.addressLength = sizeof *address;
        } else {
            auto* address = reinterpret_cast<sockaddr_in*>(&destination.address);
            address->sin_family = AF_INET;
            address->sin_port = htons(port);
            address->sin_addr.s_addr = htonl(ntohl(first.s_addr) + offset);
            destination.addressLength = sizeof *address;
        }
        // Streams start evenly spread over one spacing so that they do not all send at
        // the same instant.
        destination.phaseNs =
            spreadNs * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(count);
    }
    return destinations;
}

// Whether the interface is one end of a veth pair, by the name of its driver.
bool isVethEnd(int descriptor, const char* name) {
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    request.ifr_data = reinterpret_cast<char*>(&info);
    return ::ioctl(descriptor, SIOCETHTOOL, &request) == 0 && std::strcmp(info.driver, "veth") == 0;
}

// A sender's namespace joined to a receiver's by veth pairs is private too: it has no
// interface but loopback and veth ends, where the machine's own has its network cards.
bool inNamespaceOfVethPairsOnly() {
    struct if_nameindex* interfaces = ::if_nameindex();
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool onlyVeth = interfaces && descriptor >= 0;
    for (struct if_nameindex* it = interfaces; onlyVeth && it->if_index != 0; ++it) {
        onlyVeth = std::strcmp(it->if_name, "lo") == 0 || isVethEnd(descriptor, it->if_name);
    }
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    if (interfaces) {
        ::if_freenameindex(interfaces);
    }
    return onlyVeth;
}

int usage() {
    std::fprintf(stderr,
                 "usage: paced_sender --file F.ts --group 239.1.1.1 --port 5000\n"
                 "       [--rate MBIT_PER_S | --burst [--fps 25]] [--loops 1 | --frames N] "
                 "[--streams 1] [--send-log FILE]\n"
                 "       [--interface NAME: send from it, in a namespace of veth pairs]\n"
                 "The group is IPv4 or IPv6.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bench::CommandLine line(argc, argv);
    const std::string file = line.text("--file", "");
    const std::string group = line.text("--group", "239.1.1.1");
    const auto port = static_cast<std::uint16_t>(line.number("--port", 5000));
    const double megabits = line.number("--rate", 0);
    const bool burst = line.flag("--burst");
    const double framesPerSecond = line.number("--fps", 25);
    const auto loops = static_cast<std::size_t>(line.number("--loops", 1));
    const auto streams = static_cast<std::size_t>(line.number("--streams", 1));
    const auto frames = static_cast<std::size_t>(line.number("--frames", 0));
    const std::string sendLogPath = line.text("--send-log", "");
    const std::string interfaceName = line.text("--interface", "");
    const unsigned interfaceIndex =
        ::if_nametoindex(interfaceName.empty() ? "lo" : interfaceName.c_str());
    if (!line.leftover().empty() || file.empty() || loops < 1 || streams < 1 ||
        (frames > 0 && loops > 1) || (!burst && megabits <= 0) || interfaceIndex == 0) {
        return usage();
    }
    if (interfaceName.empty() ? !test_support::inPrivateNetworkNamespace()
                              : !inNamespaceOfVethPairsOnly()) {
        std::fprintf(stderr,
                     "paced_sender: refusing to send outside a private network namespace "
                     "(run it under scripts/netns-run)\n");
        return 1;
    }
    Stream stream;
    stream.bytes = test_support::readFile(file);
    if (frames > 0) {
        keepFirstFrames(&stream, frames);
    }
    std::string error;
    if (!cutIntoDatagrams(&stream, burst, &error)) {
        std::fprintf(stderr, "paced_sender: %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    // Timer slack would add up to 50 us to every wake-up.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const int descriptor =
        openSenderSocket(group.find(':') == std::string::npos ? AF_INET : AF_INET6, interfaceIndex);
    if (descriptor < 0) {
        std::perror("paced_sender: socket");
        return 1;
    }
    const double bitsPerSecond = megabits * 1e6;
    const Schedule schedule(stream, burst, bitsPerSecond, framesPerSecond, loops);
    const std::int64_t spreadNs =
        burst ? static_cast<std::int64_t>(1e9 / framesPerSecond)
              : static_cast<std::int64_t>(kDatagramSize * 8 * 1e9 / bitsPerSecond);
    std::vector<Destination> destinations = destinationsFrom(group, port, streams, spreadNs);
    if (destinations.empty()) {
        ::close(descriptor);
        return usage();
    }
    SendTotals totals;
    SendLog log(!sendLogPath.empty());
    BatchSender sender(descriptor, stream, &totals, &log);
    const double seconds = run(schedule, &destinations, &sender, &totals);
    ::close(descriptor);
    if (log.enabled() && !log.write(sendLogPath)) {
        std::fprintf(stderr, "paced_sender: cannot write %s\n", sendLogPath.c_str());
        return 1;
    }
    std::printf(
        "{\"streams\": %zu, \"loops\": %zu, \"datagrams\": %llu, \"bytes\": %llu, "
        "\"send_errors\": %llu, \"seconds\": %.3f, \"mbit_per_s\": %.1f, \"max_lag_ms\": %.3f, "
        "\"datagrams_per_stream\": %zu, \"bytes_per_stream\": %zu, "
        "\"video_pes_per_stream\": %llu, \"audio_pes_per_stream\": %llu}\n",
        streams, loops, static_cast<unsigned long long>(totals.datagrams),
        static_cast<unsigned long long>(totals.bytes),
        static_cast<unsigned long long>(totals.errors), seconds,
        static_cast<double>(totals.bytes) * 8 / 1e6 / seconds,
        static_cast<double>(totals.maxLagNs) / 1e6, schedule.total(), stream.bytes.size() * loops,
        static_cast<unsigned long long>(stream.videoPesStarts * loops),
        static_cast<unsigned long long>(stream.audioPesStarts * loops));
    return totals.errors == 0 ? 0 : 3;
}
