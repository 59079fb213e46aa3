/*
 * Decides which interfaces bring the same datagrams and which bring others. Each datagram taken
 * first expires old digests, then gives its interface a position, and then raises the counts of
 * compared and shared datagrams for that interface against the others. The verdicts are worked out
 * from those counts only when asked for. Positions index the interface list, the first arrivals,
 * both sides of the count table and the bits of a digest's mask, so they must grow together and
 * never be reordered.
 */
#include "network/path_comparison.h"

#include <algorithm>

namespace plugin_host {

void PathComparison::take(int interfaceIndex, Clock::time_point arrival, std::uint64_t digest) {
    // Expiry comes before the lookup, so that bytes sent again after kLatestCopy start a new entry
    // instead of passing for a late copy.
    forgetOlderThan(arrival - kLatestCopy);
    const std::size_t path = positionOf(interfaceIndex, arrival);
    // With a single interface the digest may be a mere 0, as needsDigest did not ask for it, so it
    // must not be remembered. The first arrival is already noted by then.
    if (path == kMostInterfaces || m_interfaces.size() == 1) {
        return;
    }
    const std::uint64_t bit = std::uint64_t{1} << path;
    const auto found = m_remembered.find(digest);
    // The interface brought this digest before: counting it again would inflate both counts.
    if (found != m_remembered.end() && (found->second.paths & bit) != 0) {
        return;
    }
    for (std::size_t other = 0; other < m_interfaces.size(); ++other) {
        if (other != path && countsAgainst(other, arrival)) {
            ++m_directions[path][other].compared;
        }
    }
    if (found == m_remembered.end()) {
        remember(digest, Remembered{arrival, bit});
        return;
    }
    // Counted before the path's own bit is set, so that the loop over the mask meets only the
    // other interfaces.
    countShared(path, arrival, found->second);
    found->second.paths |= bit;
}

std::vector<int> PathComparison::interfacesWithOtherContent() const {
    std::vector<int> different;
    for (std::size_t path = 0; path < m_interfaces.size(); ++path) {
        bool differs = false;
        bool copies = false;
        for (std::size_t other = 0; other < m_interfaces.size(); ++other) {
            if (other != path) {
                const Verdict pair = verdict(path, other);
                differs = differs || pair == Verdict::Different;
                copies = copies || pair == Verdict::Copies;
            }
        }
        // One copy partner is enough to leave an interface out. If A and B carry copies and C
        // differs from both, only C is listed; if just two interfaces differ, both are.
        if (differs && !copies) {
            different.push_back(m_interfaces[path]);
        }
    }
    std::sort(different.begin(), different.end());
    return different;
}

std::size_t PathComparison::positionOf(int interfaceIndex, Clock::time_point arrival) {
    for (std::size_t path = 0; path < m_interfaces.size(); ++path) {
        if (m_interfaces[path] == interfaceIndex) {
            return path;
        }
    }
    if (m_interfaces.size() == kMostInterfaces) {
        // Not a valid position but a mark for "no room", which also keeps the caller's shift below
        // the 64 bits of the mask.
        return kMostInterfaces;
    }
    m_interfaces.push_back(interfaceIndex);
    m_firstArrivals.push_back(arrival);
    // Keeps the table square: for a third interface, the two rows of 2 grow to 3, and then a third
    // row of 3 zero counts is added.
    for (std::vector<Direction>& from : m_directions) {
        from.emplace_back();
    }
    m_directions.emplace_back(m_interfaces.size());
    return m_interfaces.size() - 1;
}

// A datagram counts against another interface once any copy of it there, however late, is
// one that the comparison saw.
bool PathComparison::countsAgainst(std::size_t other, Clock::time_point arrival) const {
    return arrival >= m_firstArrivals[other] + kLatestCopy;
}

// The path brings a datagram that the interfaces of the remembered entry brought before: it
// is shared in each direction that compared the datagram. The others' arrivals are taken as
// the first one, no later than their own, so that nothing counts as shared that did not
// count as compared.
void PathComparison::countShared(std::size_t path, Clock::time_point arrival,
                                 const Remembered& remembered) {
    for (std::size_t other = 0; other < m_interfaces.size(); ++other) {
        if ((remembered.paths & (std::uint64_t{1} << other)) == 0) {
            continue;
        }
        if (countsAgainst(other, arrival)) {
            ++m_directions[path][other].shared;
        }
        if (countsAgainst(path, remembered.firstArrival)) {
            ++m_directions[other][path].shared;
        }
    }
}

void PathComparison::remember(std::uint64_t digest, const Remembered& remembered) {
    if (m_order.size() == kRememberedDatagrams) {
        // Expiry drops only what is strictly older, so one tick more than the oldest arrival makes
        // sure that at least the front entry goes and room is made.
        forgetOlderThan(m_order.front().second + Clock::duration(1));
    }
    m_remembered.emplace(digest, remembered);
    m_order.emplace_back(digest, remembered.firstArrival);
}

void PathComparison::forgetOlderThan(Clock::time_point time) {
    // Stops at the first entry that is recent enough, which relies on arrivals being queued in
    // order.
    while (!m_order.empty() && m_order.front().second < time) {
        const auto entry = m_remembered.find(m_order.front().first);
        if (entry != m_remembered.end() && entry->second.firstArrival == m_order.front().second) {
            m_remembered.erase(entry);
        }
        m_order.pop_front();
    }
}

PathComparison::Verdict PathComparison::verdict(std::size_t path, std::size_t other) const {
    const Direction& forth = m_directions[path][other];
    const Direction& back = m_directions[other][path];
    // The minimum also keeps 0 of 0 from passing for alike. With 16 compared, 8 shared are enough
    // (2 * 8 >= 16) and 7 are not.
    const auto alike = [](const Direction& direction) {
        return direction.compared >= kDatagramsToCompare &&
               2 * direction.shared >= direction.compared;
    };
    if (alike(forth) || alike(back)) {
        return Verdict::Copies;
    }
    // One direction may suffice for copies, but a difference needs enough datagrams in both.
    return forth.compared >= kDatagramsToCompare && back.compared >= kDatagramsToCompare
               ? Verdict::Different
               : Verdict::Undecided;
}

}  // namespace plugin_host
