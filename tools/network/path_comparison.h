#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include "path_choice.h"

namespace plugin_host {

// Tells, from a group's datagrams as they arrive on each interface, which interfaces carry
// copies of another's datagrams (the same datagrams, by the digest that the plug-in's path
// choice uses) and which carry other ones: another camera on another network reusing the
// group plan, whose path the plug-in never merges.
//
// A path that runs behind brings its copies up to kLatestCopy after the first ones, so its
// first datagrams may be copies of ones sent before the comparison began. The comparison of
// two interfaces therefore counts, in each direction, only the datagrams that arrived at
// least kLatestCopy after the other interface's first: a copy of any of them on the other
// interface, early or late, has been seen. Two interfaces carry copies when, in either
// direction, at least half of those datagrams (kDatagramsToCompare at least) were brought
// by both; they carry other datagrams when, in both directions, kDatagramsToCompare were
// and less than half of them were shared. Half, not all: a path may lose datagrams.
//
// A datagram that an interface brings again within kLatestCopy (a transport stream's null
// packets, a silent audio frame: bytes a camera sends many times) counts once, so that two
// cameras sending such bytes do not look like copies of each other.
//
// Memory: from the time a second interface appears, the last kRememberedDatagrams
// datagrams' digests, no older than kLatestCopy (its copies are compared from kLatestCopy
// later on, so none is missed), and two counts per pair of interfaces, of kMostInterfaces
// at most (any further are not compared).
//
// A plain value, used on one thread at a time.
class PathComparison {
public:
    using Clock = std::chrono::steady_clock;

    // How much later than on another interface a copy may arrive: the plug-in's own bound,
    // beyond which it takes the same bytes for the camera sending them again.
    static constexpr std::chrono::milliseconds kLatestCopy = multicast::PathChoice::kLatestCopy;
    // Datagrams compared in a direction before two interfaces may be called alike or
    // different: a few rounds of a picture's datagrams, a fraction of a second of a camera of
    // little bit rate, so that a probe of a few seconds decides.
    static constexpr long long kDatagramsToCompare = 16;
    // Digests remembered at most: kLatestCopy of two 40 Mbit/s cameras in 1316-byte
    // datagrams, 1 MiB or so.
    static constexpr std::size_t kRememberedDatagrams = 16384;
    // Interfaces told apart: as many as a mask of those that brought a datagram holds.
    static constexpr std::size_t kMostInterfaces = std::numeric_limits<std::uint64_t>::digits;

    // Whether take() needs the datagram's digest: only once a second interface appeared, so
    // that a group on one interface costs no digest and no memory.
    bool needsDigest(int interfaceIndex) const {
        return !m_interfaces.empty() &&
               (m_interfaces.size() > 1 || m_interfaces[0] != interfaceIndex);
    }
    // The datagram arrived on the interface at the time given; times come in their order of
    // arrival. digest: of the datagram's bytes (multicast::PathChoice::digestOf), when
    // needsDigest asked for it.
    void take(int interfaceIndex, Clock::time_point arrival, std::uint64_t digest);

    // The interfaces, by index in increasing order, whose datagrams differ from another
    // interface's and are copies of none: empty while no two interfaces have been compared.
    std::vector<int> interfacesWithOtherContent() const;

private:
    struct Remembered {
        Clock::time_point firstArrival;
        std::uint64_t paths;  // a bit for each interface that brought it, by position
    };
    // The counts of one direction: the datagrams of one interface that arrived kLatestCopy or
    // more after another's first, and how many of them the other one brought too.
    struct Direction {
        long long compared = 0;
        long long shared = 0;
    };
    enum class Verdict { Undecided, Copies, Different };

    std::size_t positionOf(int interfaceIndex, Clock::time_point arrival);
    bool countsAgainst(std::size_t other, Clock::time_point arrival) const;
    void countShared(std::size_t path, Clock::time_point arrival, const Remembered& remembered);
    void remember(std::uint64_t digest, const Remembered& remembered);
    void forgetOlderThan(Clock::time_point time);
    Verdict verdict(std::size_t path, std::size_t other) const;

    std::vector<int> m_interfaces;                     // by position, in order of appearance
    std::vector<Clock::time_point> m_firstArrivals;    // by position
    std::vector<std::vector<Direction>> m_directions;  // by the positions from and to
    std::unordered_map<std::uint64_t, Remembered> m_remembered;
    // The digests remembered, oldest first, with the arrival that made each entry: a digest
    // forgotten and brought again is a new entry that the older one must not take along.
    std::deque<std::pair<std::uint64_t, Clock::time_point>> m_order;
};

}  // namespace plugin_host
