/*
 * Names the exit codes and orders them by severity. One table serves both: a row's position is its
 * rank, so moving a row changes which camera's exit a run reports, and a new code needs a row here
 * to get a name.
 */
#include "program/exit_codes.h"

#include <algorithm>
#include <iterator>

namespace plugin_host {

namespace {

struct ExitName {
    int code;
    const char* name;
};

// From the best to the worst.
constexpr ExitName kExitsByRank[] = {
    {kExitSuccess, "ok"},
    {kExitRecordingFailed, "recording_failed"},
    {kExitNoHostCodec, "no_host_codec"},
    {kExitNoStream, "no_stream"},
    {kExitBadInput, "bad_input"},
    {kExitNoPlugin, "no_plugin"},
};

// An unknown code ranks worst.
std::ptrdiff_t rankOf(int code) {
    const auto found = std::find_if(std::begin(kExitsByRank), std::end(kExitsByRank),
                                    [code](const ExitName& exit) { return exit.code == code; });
    // With no match, found is the end of the table, so the distance is 6, one past the last rank.
    return std::distance(std::begin(kExitsByRank), found);
}

}  // namespace

const char* exitReasonName(int code) {
    const std::ptrdiff_t rank = rankOf(code);
    return rank < static_cast<std::ptrdiff_t>(std::size(kExitsByRank)) ? kExitsByRank[rank].name
                                                                       : "unknown";
}

int worseExitCode(int first, int second) {
    // Compares ranks, not numbers: of 5 and 3 the worse is 3. Equal ranks return first.
    return rankOf(second) > rankOf(first) ? second : first;
}

}  // namespace plugin_host
