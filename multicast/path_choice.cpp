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
// Paths that can be marked as having brought a datagram: one bit each.
constexpr std::size_t kMarkedPaths = 64;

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
    return state;
}

bool PathChoice::take(int interfaceIndex, std::chrono::system_clock::time_point arrival,
                      Duration clockOffset, std::uint64_t digest) {
    const Duration position = courseAt(arrival, clockOffset);
    Path& path = pathOf(interfaceIndex);
    if (m_paths.size() == 1) {
        return true;
    }
    // The latest datagram taken with these bytes, if any: read once per datagram.
    Taken* const latest = m_taken.latest(digest);
    const Copy copy = copyOf(path, latest, position);
    if (copy.taken) {
        noteCopy(path, copy, digest, position);
        return false;
    }
    if (!path.merged) {
        rememberRecent(path, digest, Kinship::kUnknown);
        return false;
    }
    const bool atTheLastTaken = followsTheLastTaken(path);
    if (!atTheLastTaken && !isInStep(path, position) && !feedsAStarvingStream(path, position)) {
        // Something the stream lacks, out of order: the path stands where the stream will
        // stand if it takes this datagram from another path next.
        path.placed = false;
        path.unplacedDigest = digest;
        return false;
    }
    // Bytes the stream took before (padding) tell nothing of which stream a path carries.
    const bool seenBefore = latest != nullptr;
    if (!seenBefore && leavesTheStream(path, position)) {
        path.placed = false;
        path.unplacedDigest = 0;
        return false;
    }
    path.lag = Duration::zero();
    if (atTheLastTaken) {
        // In order beyond doubt: as good as a copy for being in step.
        path.lastCopy = position;
    }
    remember(digest, position, path);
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
        m_paths[0].previousSequence = m_lastTaken;
        m_paths[0].placed = true;
    }
    Path path;
    path.interfaceIndex = interfaceIndex;
    path.bit = m_paths.size() < kMarkedPaths ? std::uint64_t{1} << m_paths.size() : 0;
    // The first path is the stream.
    path.merged = m_paths.empty();
    m_paths.push_back(path);
    return m_paths.back();
}

// The datagram taken of which this one is a copy. Of bytes the stream took once: that one,
// for sure, unless the path brought it already or it is too old. Of bytes the stream took more
// than once: a guess among those taken after the last of them that the path brought, not long
// before: the earliest whose copy would lag as the path's copies lag, within kInStep; none when
// no such one is left (this one is of bytes the camera sent once more).
PathChoice::Copy PathChoice::copyOf(const Path& path, Taken* latest, Duration position) {
    Copy copy;
    const auto isCandidate = [&](const Taken& taken) {
        return !brought(taken, path) && position - taken.position <= kLatestCopy;
    };
    if (latest && !latest->repeated) {
        copy.taken = isCandidate(*latest) ? latest : nullptr;
        copy.sure = true;
        return copy;
    }
    // From the latest back, so each lags more than the one before: the earliest that would
    // lag within kInStep of the path's lag, since a path brings its datagrams in order.
    for (Taken* taken = latest; taken && isCandidate(*taken); taken = m_taken.earlier(*taken)) {
        const Duration lag = position - taken->position;
        if (lag > path.lag + kInStep) {
            break;
        }
        if (lag >= path.lag - kInStep) {
            copy.taken = taken;
        }
    }
    return copy;
}

void PathChoice::rememberRecent(Path& path, std::uint64_t digest, Kinship kinship) {
    path.recent.push_back({digest, kinship});
    if (path.recent.size() > kUnmergedRecent) {
        path.recent.pop_front();
    }
}

bool PathChoice::brought(const Taken& taken, const Path& path) {
    return taken.interfaceIndex == path.interfaceIndex || (taken.broughtBy & path.bit) != 0;
}

void PathChoice::noteCopy(Path& path, const Copy& copy, std::uint64_t digest, Duration position) {
    copy.taken->broughtBy |= path.bit;
    const Duration lag = std::max(position - copy.taken->position, Duration::zero());
    path.previousSequence = copy.taken->sequence;
    path.placed = true;
    path.unplacedDigest = 0;
    path.guessed = !copy.sure;
    if (!path.merged) {
        const Kinship kinship = copy.sure ? Kinship::kCopy : Kinship::kRepeated;
        rememberRecent(path, digest, kinship);
        noteKinship(path, path.recent.size() - 1, kinship, lag, position);
        return;
    }
    if (!copy.sure) {
        return;
    }
    path.lag = lag;
    path.lastCopy = position;
    ++m_copies;
}

// The unmerged path's recent datagram at the position given turned out to be of the kinship
// given: merged when it makes kCopiesToMerge copies among kMergeWindow datagrams in a row.
void PathChoice::noteKinship(Path& path, std::size_t at, Kinship kinship, Duration lag,
                             Duration position) {
    path.recent[at].kinship = kinship;
    if (kinship != Kinship::kCopy) {
        return;
    }
    // The windows of kMergeWindow datagrams in a row that hold this one.
    const std::size_t first = at + 1 >= kMergeWindow ? at + 1 - kMergeWindow : 0;
    const std::size_t end = std::min(path.recent.size(), at + kMergeWindow);
    int copies = 0;
    for (std::size_t index = first; index < end; ++index) {
        copies += path.recent[index].kinship == Kinship::kCopy;
        if (index >= first + kMergeWindow) {
            copies -= path.recent[index - kMergeWindow].kinship == Kinship::kCopy;
        }
        if (copies >= kCopiesToMerge) {
            merge(path, lag, position);
            return;
        }
    }
}

void PathChoice::merge(Path& path, Duration lag, Duration position) {
    ++m_copies;
    path.merged = true;
    path.lag = lag;
    path.lastCopy = position;
    path.recent.clear();
}

bool PathChoice::followsTheLastTaken(const Path& path) const {
    if (path.placed) {
        return path.previousSequence == m_lastTaken;
    }
    const Taken* previous =
        path.unplacedDigest == 0 ? nullptr : m_taken.latest(path.unplacedDigest);
    return previous && !previous->repeated && previous->sequence == m_lastTaken;
}

// Its copies come no later than kInStep after the first ones, and came lately: a path whose
// copies fell out of the remembered datagrams, or that was gone a while, is in step again
// only once it follows the last datagram taken.
bool PathChoice::isInStep(const Path& path, Duration position) const {
    return path.lag <= kInStep && path.lastCopy != Duration::min() &&
           position - path.lastCopy <= kRecentCopy;
}

// Among bytes the stream took more than once, every path may have guessed its place wrong, so
// that none follows the last datagram taken and none is in step: the stream would then stop.
// When the stream has taken nothing for kInStep, a path that only guessed takes again.
bool PathChoice::feedsAStarvingStream(const Path& path, Duration position) const {
    return path.guessed && position - m_lastTakenAt > kInStep;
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

// A path not merged yet that brought this datagram earlier is ahead of the stream with a copy
// of it, unless the stream took these bytes before.
void PathChoice::remember(std::uint64_t digest, Duration position, Path& path) {
    ++m_lastTaken;
    const Taken& taken =
        m_taken.add(digest, {m_lastTaken, position, path.bit, path.interfaceIndex, false});
    m_lastTakenAt = position;
    path.previousSequence = m_lastTaken;
    path.placed = true;
    path.guessed = false;
    const Kinship kinship = taken.repeated ? Kinship::kRepeated : Kinship::kCopy;
    for (Path& other : m_paths) {
        if (other.merged) {
            continue;
        }
        const auto match =
            std::find_if(other.recent.rbegin(), other.recent.rend(), [&](const Recent& recent) {
                return recent.digest == digest && recent.kinship == Kinship::kUnknown;
            });
        if (match != other.recent.rend()) {
            const auto at = static_cast<std::size_t>(other.recent.rend() - match) - 1;
            noteKinship(other, at, kinship, Duration::zero(), position);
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

PathChoice::Taken* PathChoice::TakenDatagrams::latest(std::uint64_t digest) {
    const int at = ringPositionOf(digest);
    return at < 0 ? nullptr : &m_ring[static_cast<std::size_t>(at)].taken;
}

const PathChoice::Taken* PathChoice::TakenDatagrams::latest(std::uint64_t digest) const {
    const int at = ringPositionOf(digest);
    return at < 0 ? nullptr : &m_ring[static_cast<std::size_t>(at)].taken;
}

int PathChoice::TakenDatagrams::ringPositionOf(std::uint64_t digest) const {
    return m_index.empty() ? -1 : m_index[slotOf(digest)];
}

PathChoice::Taken* PathChoice::TakenDatagrams::earlier(const Taken& taken) {
    const Entry& entry = m_ring[taken.sequence % kRememberedDatagrams];
    if (entry.earlier < 0) {
        return nullptr;
    }
    Entry& before = m_ring[static_cast<std::size_t>(entry.earlier)];
    return before.digest == entry.digest && before.taken.sequence < taken.sequence ? &before.taken
                                                                                   : nullptr;
}

PathChoice::Taken& PathChoice::TakenDatagrams::add(std::uint64_t digest, const Taken& taken) {
    if (m_ring.empty()) {
        m_ring.assign(kRememberedDatagrams, Entry{0, {0, Duration::zero(), 0, 0, false}, -1});
        m_index.assign(kSlots, -1);
    }
    const std::size_t position = taken.sequence % kRememberedDatagrams;
    // The oldest goes, unless its digest has been taken again since (its slot then holds
    // the newer position).
    if (m_ring[position].taken.sequence != 0) {
        const std::size_t oldest = slotOf(m_ring[position].digest);
        if (m_index[oldest] == static_cast<int>(position)) {
            erase(oldest);
        }
    }
    const std::size_t slot = slotOf(digest);
    const int before = m_index[slot];
    Entry& entry = m_ring[position];
    entry = {digest, taken, before};
    entry.taken.repeated = before >= 0;
    m_index[slot] = static_cast<int>(position);
    return entry.taken;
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
