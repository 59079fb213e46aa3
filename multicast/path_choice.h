#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace multicast {

// Which of a group's datagrams a stream takes when the group reaches the machine on
// several interfaces (paths). One path alone: every datagram. Several: the paths are
// merged only while they carry copies of the same datagrams, told apart by a digest of
// each datagram's bytes: each datagram is taken from whichever path brings it first, so
// that one path's holes are filled from another, and its later copies are dropped.
//
// Cameras send some bytes again and again (datagrams of padding alone, of filler data, a
// still scene), and two cameras may send the same padding: a digest the stream took more than
// once (a repeated one) names no datagram for sure. A path brings each datagram at most once
// and in order, so its copy of such bytes is guessed: the earliest of them taken after the
// last of them that it brought, among those whose copy would lag within kInStep of its other
// copies; with none of them, the datagram is new (the camera sent the bytes once more). Only
// copies of bytes the stream took once tell a path's lag and kinship; a guessed copy tells
// only its place. Should guesses leave no path able to go on, the stream takes again from a
// path that guessed once it has taken nothing for kInStep.
//
// A path is merged once kCopiesToMerge of kMergeWindow datagrams in a row turn out to be
// copies of datagrams taken from another (copies of repeated bytes do not count); one that
// never does (another camera sending to the same group and port on another network) is never
// taken from. A merged path stays merged while it carries copies: paths of one stream bring
// copies of each other's datagrams within kInStep, so when two merged paths keep bringing the
// stream new datagrams and neither brings a copy for kDiverged, they carry different streams
// (a network that later carries another camera). One of them stays: the one that began
// bringing new datagrams first (the other came back with something else), or of two that
// began within kInStep of each other, the one that appeared first; the others are no longer
// merged, and are merged again only by copies.
//
// A new datagram is taken from a merged path when the path's previous datagram is the last
// one taken, or when the path is in step with the stream (its copies arrive no later than
// kInStep after the first copies, the last of them within kRecentCopy); a hole that a path in
// step fills after later datagrams were taken lands out of order by up to the path's lag. A
// path further behind fills no hole, and no path gives a datagram twice, as long as its
// copies are still among the kRememberedDatagrams last taken.
//
// Arrival times are the kernel's, on the system clock, so that a reader that lags is no
// path that lags. The system clock may be stepped: each datagram comes with the system
// clock's offset from the steady clock at its reading, and a change of that offset is a
// step. The gap in arrival times that spans the step (the first one that leans the step's
// way by half of it or more) is taken less the step, and a gap backwards counts as none;
// the paths' lags are measured on that corrected course.
//
// A plain value: one per stream, used on its reading thread.
class PathChoice {
public:
    // How much later than the first copies a path's copies may arrive and the path still
    // fill a hole: in step, the copies of a switched network arrive within microseconds.
    static constexpr std::chrono::milliseconds kInStep{50};
    // How recent a path's last copy must be for it to count as in step: a path whose copies
    // fell out of the remembered datagrams brings only what looks new.
    static constexpr std::chrono::milliseconds kRecentCopy{500};
    // Datagrams whose digests are kept, to recognise later copies: a second of a stream of
    // 40 Mbit/s in 1316-byte datagrams.
    static constexpr std::size_t kRememberedDatagrams = 4096;
    // How much later than the first a copy may arrive: a datagram of the same bytes later
    // still, or from the path it was taken from, is the camera sending those bytes again.
    static constexpr std::chrono::milliseconds kLatestCopy{2000};
    // How long two merged paths may both bring new datagrams without a copy before they are
    // told apart: twice kInStep, since a path in step that fills another's hole may bring
    // new datagrams for up to its lag (at most kInStep) before its copies come again. It
    // bounds how long another stream's datagrams reach the stream.
    static constexpr std::chrono::milliseconds kDiverged = 2 * kInStep;
    // Copies among kMergeWindow datagrams of a path in a row that merge it: another camera's
    // datagrams may match one of the stream's now and then (the same audio frame), not
    // several close together; a copy path brings fewer only where the stream has a hole.
    static constexpr int kCopiesToMerge = 3;
    static constexpr std::size_t kMergeWindow = 8;

    using Duration = std::chrono::nanoseconds;

    // Whether take() needs the datagram's digest: only once a second path has appeared.
    bool needsDigest(int interfaceIndex) const {
        return !m_paths.empty() &&
               (m_paths.size() > 1 || m_paths[0].interfaceIndex != interfaceIndex);
    }
    // True when the datagram that arrived on the interface at the time given is the
    // stream's. clockOffset: the system clock less the steady clock when it was read.
    // digest: of the datagram's bytes (see digestOf), when needsDigest asked for it.
    bool take(int interfaceIndex, std::chrono::system_clock::time_point arrival,
              Duration clockOffset, std::uint64_t digest);

    // A digest of a datagram: of every byte the buffer holds of it, and its size.
    static std::uint64_t digestOf(const char* data, int size, int datagramSize);

private:
    // What an unmerged path's datagram turned out to be.
    enum class Kinship : std::uint8_t {
        kUnknown,   // no copy of a datagram taken, so far
        kCopy,      // a copy of a datagram taken from another path
        kRepeated,  // a copy of bytes the stream took more than once: tells nothing
    };
    struct Recent {
        std::uint64_t digest;
        Kinship kinship;
    };
    struct Path {
        int interfaceIndex = 0;
        std::uint64_t bit = 0;  // its mark among the paths that brought a datagram; 0: none
        // The sequence number of the datagram taken that its previous datagram was (placed);
        // else the digest of its previous datagram, which the stream lacked when it came, if
        // it was a new one (0: none).
        std::uint64_t previousSequence = 0;
        bool placed = false;
        std::uint64_t unplacedDigest = 0;
        // Its place was last told by a copy of bytes the stream took more than once.
        bool guessed = false;
        bool merged = false;  // it brought copies of datagrams taken from another
        Duration lag{0};      // how much later than the first copies its copies arrived
        Duration lastCopy{Duration::min()};  // when it last brought a copy, on the course
        std::deque<Recent> recent;           // its last datagrams, until it is merged
        // Its run of new datagrams taken since the last copy any path brought: the count of
        // copies when the run began (kNoRun: none), the run's first and last positions.
        std::uint64_t runAfterCopies = kNoRun;
        Duration runStart{0};
        Duration runLast{0};
    };
    static constexpr std::uint64_t kNoRun = ~std::uint64_t{0};
    struct Taken {
        std::uint64_t sequence;
        Duration position;        // its arrival, on the corrected course
        std::uint64_t broughtBy;  // the bits of the paths that brought it
        int interfaceIndex;       // the path it was taken from
        bool repeated;            // an earlier datagram taken and remembered has its bytes
    };
    // The copy a datagram is, if any: how sure that is.
    struct Copy {
        Taken* taken = nullptr;
        bool sure = false;
    };

    Path& pathOf(int interfaceIndex);
    Duration courseAt(std::chrono::system_clock::time_point arrival, Duration clockOffset);
    // latest: the latest datagram taken with the bytes, or null.
    Copy copyOf(const Path& path, Taken* latest, Duration position);
    void rememberRecent(Path& path, std::uint64_t digest, Kinship kinship);
    static bool brought(const Taken& taken, const Path& path);
    void noteCopy(Path& path, const Copy& copy, std::uint64_t digest, Duration position);
    void noteKinship(Path& path, std::size_t at, Kinship kinship, Duration lag, Duration position);
    void merge(Path& path, Duration lag, Duration position);
    bool followsTheLastTaken(const Path& path) const;
    bool isInStep(const Path& path, Duration position) const;
    bool feedsAStarvingStream(const Path& path, Duration position) const;
    bool isInRun(const Path& path) const;
    bool leavesTheStream(Path& path, Duration position);
    void unmerge(Path& path);
    void remember(std::uint64_t digest, Duration position, Path& path);

    std::vector<Path> m_paths;  // in the order they appeared
    // The last kRememberedDatagrams taken, by digest, in a ring by sequence number with an
    // open-addressed index: no allocation per datagram once several paths are seen.
    class TakenDatagrams {
    public:
        // The latest datagram remembered with the digest; null when there is none.
        Taken* latest(std::uint64_t digest);
        const Taken* latest(std::uint64_t digest) const;
        // The remembered datagram of the same digest taken before this one; null when none.
        Taken* earlier(const Taken& taken);
        // Remembers it in place of the oldest; it is the latest of its digest from now on.
        // Returns it.
        Taken& add(std::uint64_t digest, const Taken& taken);

    private:
        static constexpr std::size_t kSlots = 2 * kRememberedDatagrams;
        struct Entry {
            std::uint64_t digest;
            Taken taken;
            // The ring position of the one of the same digest taken before; -1: none. Still
            // there while that position holds the digest with an earlier sequence number.
            int earlier;
        };
        std::size_t home(std::uint64_t digest) const { return digest & (kSlots - 1); }
        std::size_t slotOf(std::uint64_t digest) const;  // its slot, or an empty one
        int ringPositionOf(std::uint64_t digest) const;  // -1: none
        void erase(std::size_t slot);

        std::vector<Entry> m_ring;  // by sequence number modulo its size
        std::vector<int> m_index;   // ring positions by digest; -1 empty
    };
    TakenDatagrams m_taken;
    std::uint64_t m_lastTaken = 0;  // the sequence number of the last datagram taken
    Duration m_lastTakenAt{0};      // its arrival, on the course
    std::uint64_t m_copies = 0;     // sure copies brought by merged paths, so far

    // The arrival course: arrival times with the system clock's steps taken out.
    bool m_started = false;
    std::chrono::system_clock::time_point m_lastArrival;
    Duration m_clockOffset{0};
    Duration m_pendingStep{0};  // a step of the system clock not yet seen in the arrivals
    Duration m_course{0};
};

}  // namespace multicast
