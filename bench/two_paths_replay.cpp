// Two paths of one camera replayed through the path choice alone: every datagram of a
// transport stream file arrives on both, each path with its own delay noise, stalls (the
// sender holds back, then sends what it held in a burst) and, on the first, losses; the
// arrivals in time order are what the path choice is given. It reports what the stream
// took against what the camera sent: by bytes (datagrams lacking or in excess, whatever
// instance of bytes that repeat was taken) and steps back among datagrams of bytes sent once.
//
//   bench_two_paths_replay --file F.ts [--spacing-us 263] [--jitter-ms 0.5] [--offset-ms 0.2]
//       [--stall-chance 0.002] [--loss 0] [--seed 1] [--output TAKEN.ts]
//
// --output writes the datagrams taken, in the order taken, for a decoder to judge.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "command_line.h"
#include "multicast_sender.h"
#include "path_choice.h"

namespace {

using multicast::PathChoice;
using Milliseconds = std::chrono::duration<double, std::milli>;

// As the test and bench senders cut a stream.
constexpr int kDatagramBytes = static_cast<int>(test_support::kDatagramSize);
// A stall holds a path's datagrams back for up to this many times the jitter.
constexpr double kStallJitters = 10;
// The second path appears this long after the first, as a later join makes it.
constexpr Milliseconds kSecondPathAppears{5};

struct Settings {
    Milliseconds spacing;
    Milliseconds jitter;
    Milliseconds offset;
    double stallChance;
    double loss;
    unsigned seed;
};

struct Arrival {
    Milliseconds at;
    int interfaceIndex;
    std::size_t datagram;
};

std::vector<std::uint64_t> digestsOf(const std::vector<char>& file) {
    std::vector<std::uint64_t> digests(file.size() / kDatagramBytes);
    for (std::size_t i = 0; i < digests.size(); ++i) {
        digests[i] =
            PathChoice::digestOf(file.data() + i * kDatagramBytes, kDatagramBytes, kDatagramBytes);
    }
    return digests;
}

std::vector<Arrival> arrivals(std::size_t datagrams, const Settings& settings) {
    std::mt19937 random(settings.seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<Arrival> all;
    Milliseconds latest[2] = {Milliseconds::zero(), settings.offset};
    for (std::size_t datagram = 0; datagram < datagrams; ++datagram) {
        for (int path = 0; path < 2; ++path) {
            const Milliseconds sent = static_cast<double>(datagram) * settings.spacing +
                                      (path ? settings.offset : Milliseconds::zero());
            if (uniform(random) < settings.stallChance) {
                latest[path] = std::max(latest[path],
                                        sent + settings.jitter * uniform(random) * kStallJitters);
            }
            // Each path keeps its datagrams' order.
            latest[path] = std::max(latest[path], sent + settings.jitter * uniform(random));
            const bool lost = path == 0 && uniform(random) < settings.loss;
            if (!lost && (path == 0 || latest[path] >= kSecondPathAppears)) {
                all.push_back({latest[path], path + 1, datagram});
            }
        }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return all;
}

// Of the digests, how many the first has that the second lacks.
std::size_t inExcess(std::vector<std::uint64_t> first, std::vector<std::uint64_t> second) {
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    std::vector<std::uint64_t> excess;
    std::set_difference(first.begin(), first.end(), second.begin(), second.end(),
                        std::back_inserter(excess));
    return excess.size();
}

}  // namespace

int main(int argc, char** argv) {
    bench::CommandLine line(argc, argv);
    const std::string path = line.text("--file", "");
    const std::string output = line.text("--output", "");
    const Settings settings{Milliseconds(line.number("--spacing-us", 263) / 1000),
                            Milliseconds(line.number("--jitter-ms", 0.5)),
                            Milliseconds(line.number("--offset-ms", 0.2)),
                            line.number("--stall-chance", 0.002),
                            line.number("--loss", 0),
                            static_cast<unsigned>(line.number("--seed", 1))};
    if (path.empty() || !line.leftover().empty()) {
        std::fprintf(stderr,
                     "usage: bench_two_paths_replay --file F.ts [--spacing-us 263] "
                     "[--jitter-ms 0.5] [--offset-ms 0.2] [--stall-chance 0.002] "
                     "[--loss 0] [--seed 1] [--output TAKEN.ts]\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    const std::vector<std::uint64_t> digests = digestsOf(file);
    std::vector<std::uint64_t> sorted(digests);
    std::sort(sorted.begin(), sorted.end());
    const auto sentOnce = [&](std::size_t datagram) {
        const auto same = std::equal_range(sorted.begin(), sorted.end(), digests[datagram]);
        return same.second - same.first == 1;
    };

    std::ofstream out;
    if (!output.empty()) {
        out.open(output, std::ios::binary);
    }
    PathChoice choice;
    const auto epoch = std::chrono::system_clock::now();
    std::vector<std::uint64_t> taken;
    long stepsBack = 0;
    long latestOnce = -1;
    for (const Arrival& arrival : arrivals(digests.size(), settings)) {
        const std::uint64_t digest =
            choice.needsDigest(arrival.interfaceIndex) ? digests[arrival.datagram] : 0;
        const auto at =
            epoch + std::chrono::duration_cast<std::chrono::system_clock::duration>(arrival.at);
        if (!choice.take(arrival.interfaceIndex, at, std::chrono::nanoseconds(0), digest)) {
            continue;
        }
        taken.push_back(digests[arrival.datagram]);
        if (out.is_open()) {
            out.write(file.data() + arrival.datagram * kDatagramBytes, kDatagramBytes);
        }
        if (sentOnce(arrival.datagram)) {
            const long datagram = static_cast<long>(arrival.datagram);
            stepsBack += datagram < latestOnce;
            latestOnce = std::max(latestOnce, datagram);
        }
    }
    std::printf(
        "{\"datagrams\": %zu, \"taken\": %zu, \"lacking\": %zu, \"in_excess\": %zu, "
        "\"steps_back\": %ld}\n",
        digests.size(), taken.size(), inExcess(digests, taken), inExcess(taken, digests),
        stepsBack);
    return 0;
}
