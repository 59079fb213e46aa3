/*
 * Sorts a query key by how it relates to the keys the plug-in reads. Exact spelling is settled
 * first, against the used keys and then the ignored protocol keys; what is left is tested for
 * spaces and control characters, and last for likeness to a used key. Likeness is judged on the
 * folded key, by edit distance, shared beginning or abbreviation. The functions share only
 * constant tables.
 */
#include "query_key_spelling.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include <QString>

#include "multicast_url_keys.h"

namespace multicast {

namespace {

// The query keys of the ffmpeg command's udp:// protocol that the plug-in does not read, as
// its protocol documentation lists them (ffmpeg-protocols(1), "udp").
constexpr const char* kIgnoredUdpProtocolKeys[] = {
    "buffer_size", "bitrate", "burst_bits", "localport",        "pkt_size", "reuse",
    "ttl",         "connect", "fifo_size",  "overrun_nonfatal", "timeout",  "broadcast"};

constexpr int kMostEditsOfANearMiss = 2;
constexpr std::size_t kSharedLettersOfANearMiss = 5;
constexpr std::size_t kShortestAbbreviation = 3;

// Lower-case letters and digits only: decoration and letter case tell no keys apart.
std::string folded(const QString& key) {
    std::string letters;
    for (const QChar character : key) {
        const char latin = character.toLatin1();
        // The range check leaves ASCII alone, so "é" is dropped although it has a Latin-1 form. A
        // key without ASCII letters or digits folds to an empty string.
        if (character.unicode() < 0x80 && std::isalnum(static_cast<unsigned char>(latin))) {
            letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(latin))));
        }
    }
    return letters;
}

bool holdsSpaceOrControl(const QString& key) {
    return std::any_of(key.begin(), key.end(), [](QChar character) {
        return character.isSpace() || character.category() == QChar::Other_Control;
    });
}

// Levenshtein distance: insertions, deletions and substitutions of one character each.
int editsBetween(const std::string& from, const std::string& to) {
    // Two rows of the distance table are enough, since each cell needs only its left, upper and
    // upper-left neighbours.
    std::vector<int> previous(to.size() + 1);
    std::vector<int> current(to.size() + 1);
    for (std::size_t column = 0; column <= to.size(); ++column) {
        previous[column] = static_cast<int>(column);
    }
    for (std::size_t row = 1; row <= from.size(); ++row) {
        current[0] = static_cast<int>(row);
        for (std::size_t column = 1; column <= to.size(); ++column) {
            const int substitution = previous[column - 1] + (from[row - 1] != to[column - 1]);
            current[column] =
                std::min({previous[column] + 1, current[column - 1] + 1, substitution});
        }
        // The finished row becomes the previous one, so the result is read from there; with an
        // empty first string it is still the starting row, the length of the second.
        std::swap(previous, current);
    }
    return previous[to.size()];
}

std::size_t sharedLeadingLetters(const std::string& first, const std::string& second) {
    const auto mismatch =
        std::mismatch(first.begin(), first.end(), second.begin(), second.end()).first;
    return static_cast<std::size_t>(mismatch - first.begin());
}

bool isAbbreviationOf(const std::string& letters, const std::string& usedKey) {
    // The length test comes first because front() needs a non-empty string.
    if (letters.size() < kShortestAbbreviation || letters.front() != usedKey.front()) {
        return false;
    }
    auto next = usedKey.begin();
    for (const char letter : letters) {
        // Each search starts past the last match, so order counts and a doubled letter needs two
        // places: "src" matches "sources" at positions 0, 3 and 4.
        next = std::find(next, usedKey.end(), letter);
        if (next == usedKey.end()) {
            return false;
        }
        ++next;
    }
    return true;
}

bool isNearMiss(const std::string& letters, const std::string& usedKey) {
    // The used key is compared as listed, not folded. "sourceaddr" is four edits from "sources"
    // but shares six leading letters, so it matches.
    return editsBetween(letters, usedKey) <= kMostEditsOfANearMiss ||
           sharedLeadingLetters(letters, usedKey) >=
               std::min(usedKey.size(), kSharedLettersOfANearMiss) ||
           isAbbreviationOf(letters, usedKey);
}

template <std::size_t Count>
const char* listedAs(const QString& key, const char* const (&listed)[Count]) {
    const auto found = std::find_if(std::begin(listed), std::end(listed), [&key](const char* name) {
        return key == QLatin1String(name);
    });
    return found == std::end(listed) ? nullptr : *found;
}

bool isUsedKey(const QString& key) {
    return listedAs(key, ulocip::kMulticastUrlKeys) != nullptr;
}

bool isIgnoredUdpProtocolKey(const QString& key) {
    return listedAs(key, kIgnoredUdpProtocolKeys) != nullptr;
}

}  // namespace

const char* usedKeyOf(const QString& key) {
    return listedAs(key, ulocip::kMulticastUrlKeys);
}

const char* usedKeyNearMissed(const QString& key) {
    const std::string letters = folded(key);
    // Listed protocol keys must leave here: "localport" shares "local" with a used key and would
    // otherwise count as its near miss.
    if (letters.empty() || isUsedKey(key) || isIgnoredUdpProtocolKey(key)) {
        return nullptr;
    }
    // The first match in list order wins, not the closest one.
    for (const char* usedKey : ulocip::kMulticastUrlKeys) {
        if (isNearMiss(letters, usedKey)) {
            return usedKey;
        }
    }
    return nullptr;
}

QueryKeyRole queryKeyRole(const QString& key) {
    if (isUsedKey(key)) {
        return QueryKeyRole::kUsed;
    }
    if (isIgnoredUdpProtocolKey(key)) {
        return QueryKeyRole::kIgnored;
    }
    // Tested before likeness, because folding drops such characters and "sources " would pass for
    // a near miss.
    if (holdsSpaceOrControl(key)) {
        return QueryKeyRole::kUnreadable;
    }
    return usedKeyNearMissed(key) ? QueryKeyRole::kNearMiss : QueryKeyRole::kIgnored;
}

}  // namespace multicast
