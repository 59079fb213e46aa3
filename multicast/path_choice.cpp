#include "path_choice.h"

#include <algorithm>
#include <cstring>

namespace multicast {

namespace {

// How far the two clocks may drift apart between two readings without a step: the
// system clock's slewing stays far below it.
constexpr std::chrono::milliseconds kClockStepTolerance{20};
// The digests an unmerged path keeps of its own last datagrams, to learn that a path ahead
// of the stream carries copies.
constexpr std::size_t kUnmergedRecent = 256;
// A digest that no datagram has: the last one taken before a second path appeared.
constexpr std::uint64_t kBeforeSeveralPaths = 0;

constexpr std::uint64_t kDigestPrime = 0x9E3779B97F4A7C15ull;
// Independent lanes, so that the processor works on several words at once.
constexpr int kLanes = 4;
constexpr int kWordBytes = 8;

std::uint64_t mix(std::uint64_t state, std::uint64_t word) {
    state ^= word;
    state *= kDigestPrime;
    return state ^ (state >> 29);
}

std::uint64_t wordAt(const char* data) {
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

bool leansTheStepsWay(PathChoice::Duration gap, PathChoice::Duration step) {
    return step > PathChoice::Duration::zero() ? gap >= step / 2 : gap <= step / 2;
}

}  // namespace

// Every byte counts: a stream padded with null packets has many datagrams that differ only
// in a packet or two somewhere in the middle.
std::uint64_t PathChoice::digestOf(const char* data, int size, int datagramSize) {
    std::uint64_t lanes[kLanes] = {kDigestPrime, kDigestPrime + 1, kDigestPrime + 2,
                                   mix(kDigestPrime, static_cast<std::uint64_t>(datagramSize))};
    int at = 0;
    for (; at + kLanes * kWordBytes <= size; at += kLanes * kWordBytes) {
        for (int lane = 0; lane < kLanes; ++lane) {
            lanes[lane] = mix(lanes[lane], wordAt(data + at + lane * kWordBytes));
        }
    }
    std::uint64_t tail[kLanes] = {};
    std::memcpy(tail, data + at, static_cast<std::size_t>(size - at));
    std::uint64_t state = kDigestPrime;
    for (int lane = 0; lane < kLanes; ++lane) {
        state = mix(state, lanes[lane] ^ tail[lane]);
    }
    // Never the marker of the datagram before several paths.
    return state == kBeforeSeveralPaths ? 1 : state;
}

bool PathChoice::take(int interfaceIndex, std::chrono::system_clock::time_point arrival,
                      Duration clockOffset, std::uint64_t digest) {
    const Duration position = courseAt(arrival, clockOffset);
    Path& path = pathOf(interfaceIndex);
    if (m_paths.size() == 1) {
        return true;
    }
    const Taken* copy = m_taken.find(digest);
    if (copy && isCopy(*copy, interfaceIndex, position)) {
        ++m_copies;
        path.merged = true;
        path.lag = std::max(position - copy->position, Duration::zero());
        path.lastCopy = position;
        path.previous = digest;
        path.hasPrevious = true;
        return false;
    }
    const bool atTheLastTaken = path.merged && followsTheLastTaken(path);
    const bool inOrder = atTheLastTaken || (path.merged && isInStep(path, position));
    path.previous = digest;
    path.hasPrevious = true;
    if (!inOrder) {
        if (!path.merged) {
            path.recent.push_back(digest);
            if (path.recent.size() > kUnmergedRecent) {
                path.recent.pop_front();
            }
        }
        return false;
    }
    if (leavesTheStream(path, position)) {
        return false;
    }
    path.lag = Duration::zero();
    if (atTheLastTaken) {
        // In order beyond doubt: as good as a copy for being in step.
        path.lastCopy = position;
    }
    remember(digest, position, interfaceIndex);
    return true;
}

PathChoice::Path& PathChoice::pathOf(int interfaceIndex) {
    for (Path& path : m_paths) {
        if (path.interfaceIndex == interfaceIndex) {
            return path;
        }
    }
    if (m_paths.size() == 1) {
        // Until now nothing was remembered: the first path stands at the last datagram taken.
        m_taken.add(kBeforeSeveralPaths, {m_lastTaken, m_course, m_paths[0].interfaceIndex});
        m_paths[0].previous = kBeforeSeveralPaths;
        m_paths[0].hasPrevious = true;
    }
    Path path;
    path.interfaceIndex = interfaceIndex;
    // The first path is the stream.
    path.merged = m_paths.empty();
    m_paths.push_back(path);
    return m_paths.back();
}

bool PathChoice::followsTheLastTaken(const Path& path) const {
    if (!path.hasPrevious) {
        return false;
    }
    const Taken* previous = m_taken.find(path.previous);
    return previous && previous->sequence == m_lastTaken;
}

// Its copies come no later than kInStep after the first ones, and came lately: a path whose
// copies fell out of the remembered datagrams, or that was gone a while, is in step again
// only once it follows the last datagram taken.
bool PathChoice::isInStep(const Path& path, Duration position) const {
    return path.hasPrevious && path.lag <= kInStep && path.lastCopy != Duration::min() &&
           position - path.lastCopy <= kRecentCopy;
}

bool PathChoice::isCopy(const Taken& taken, int interfaceIndex, Duration position) const {
    return taken.interfaceIndex != interfaceIndex && position - taken.position <= kLatestCopy;
}

bool PathChoice::isInRun(const Path& path) const {
    return path.merged && path.runAfterCopies == m_copies;
}

// The path brings the stream a new datagram: true when it no longer belongs to the stream,
// because another merged path has been bringing new datagrams too, without a copy, for
// kDiverged. A path that fell silent is no rival: its run ended kDiverged ago.
bool PathChoice::leavesTheStream(Path& path, Duration position) {
    if (!isInRun(path)) {
        path.runAfterCopies = m_copies;
        path.runStart = position;
    }
    path.runLast = position;
    const bool diverged = std::any_of(m_paths.begin(), m_paths.end(), [&](const Path& other) {
        return &other != &path && isInRun(other) && position - other.runLast < kDiverged &&
               position - std::max(other.runStart, path.runStart) >= kDiverged;
    });
    if (!diverged) {
        return false;
    }
    Duration firstStart = Duration::max();
    for (const Path& other : m_paths) {
        if (isInRun(other)) {
            firstStart = std::min(firstStart, other.runStart);
        }
    }
    // m_paths holds the paths in the order they appeared.
    Path* keeper = nullptr;
    for (Path& other : m_paths) {
        if (isInRun(other) && !keeper && other.runStart - firstStart <= kInStep) {
            keeper = &other;
        } else if (isInRun(other)) {
            unmerge(other);
        }
    }
    // The stream goes on from the keeper's next datagram.
    keeper->lastCopy = position;
    return keeper != &path;
}

void PathChoice::unmerge(Path& path) {
    path.merged = false;
    path.lag = Duration::zero();
    path.lastCopy = Duration::min();
    path.recent.clear();
    path.runAfterCopies = kNoRun;
}

// A path not merged yet that brought this datagram earlier is ahead of the stream with
// copies of it: merged from now on, in step.
void PathChoice::remember(std::uint64_t digest, Duration position, int interfaceIndex) {
    ++m_lastTaken;
    m_taken.add(digest, {m_lastTaken, position, interfaceIndex});
    for (Path& path : m_paths) {
        if (!path.merged &&
            std::find(path.recent.begin(), path.recent.end(), digest) != path.recent.end()) {
            ++m_copies;
            path.merged = true;
            path.lag = Duration::zero();
            path.lastCopy = position;
            path.recent.clear();
        }
    }
}

PathChoice::Duration PathChoice::courseAt(std::chrono::system_clock::time_point arrival,
                                          Duration clockOffset) {
    if (!m_started) {
        m_started = true;
        m_lastArrival = arrival;
        m_clockOffset = clockOffset;
        return m_course;
    }
    const Duration offsetChange = clockOffset - m_clockOffset;
    m_clockOffset = clockOffset;
    if (offsetChange > kClockStepTolerance || offsetChange < -kClockStepTolerance) {
        m_pendingStep += offsetChange;
    }
    Duration gap = arrival - m_lastArrival;
    m_lastArrival = arrival;
    if (m_pendingStep != Duration::zero() && leansTheStepsWay(gap, m_pendingStep)) {
        gap -= m_pendingStep;
        m_pendingStep = Duration::zero();
    }
    m_course += std::max(gap, Duration::zero());
    return m_course;
}

const PathChoice::Taken* PathChoice::TakenDatagrams::find(std::uint64_t digest) const {
    if (m_index.empty()) {
        return nullptr;
    }
    const int at = m_index[slotOf(digest)];
    return at < 0 ? nullptr : &m_ring[static_cast<std::size_t>(at)].taken;
}

void PathChoice::TakenDatagrams::add(std::uint64_t digest, const Taken& taken) {
    if (m_ring.empty()) {
        m_ring.assign(kRememberedDatagrams, Entry{0, {0, Duration::zero(), 0}});
        m_index.assign(kSlots, -1);
    }
    const std::size_t position = taken.sequence % kRememberedDatagrams;
    // The oldest goes, unless its digest has been taken again since (its slot then holds
    // the newer position).
    const std::size_t oldest = slotOf(m_ring[position].digest);
    if (m_index[oldest] == static_cast<int>(position)) {
        erase(oldest);
    }
    m_ring[position] = {digest, taken};
    m_index[slotOf(digest)] = static_cast<int>(position);
}

std::size_t PathChoice::TakenDatagrams::slotOf(std::uint64_t digest) const {
    std::size_t slot = home(digest);
    while (m_index[slot] >= 0 && m_ring[static_cast<std::size_t>(m_index[slot])].digest != digest) {
        slot = (slot + 1) & (kSlots - 1);
    }
    return slot;
}

// Linear probing's deletion: the entries after the slot move up into it while that keeps
// them reachable from their home slots.
void PathChoice::TakenDatagrams::erase(std::size_t slot) {
    std::size_t next = slot;
    for (;;) {
        next = (next + 1) & (kSlots - 1);
        if (m_index[next] < 0) {
            break;
        }
        const std::size_t wanted = home(m_ring[static_cast<std::size_t>(m_index[next])].digest);
        const bool staysReachable =
            slot <= next ? (slot < wanted && wanted <= next) : (slot < wanted || wanted <= next);
        if (staysReachable) {
            continue;
        }
        m_index[slot] = m_index[next];
        slot = next;
    }
    m_index[slot] = -1;
}

}  // namespace multicast
