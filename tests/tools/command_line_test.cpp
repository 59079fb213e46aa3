/*
 * Checks how parseCommandLine turns an argument list into Options or an error text. The tests go
 * through parse(), which supplies the program name, and read the result the same way: an empty
 * error means the options hold, otherwise the text names the cause. Accepted command lines have a
 * test each, while refused ones are rows of a table that a single parameterized test runs through.
 * No process is started and no socket is opened here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "program/command_line.h"

namespace plugin_host {
namespace {

// Puts the program name in front, as in a real argv, so an empty list becomes a count of 1 and not
// 0. The vector is taken by value: the insertion changes a copy, and the shared parameter of a
// refusal case stays as it was.
ParsedCommandLine parse(std::vector<const char*> arguments, const char* password = nullptr) {
    arguments.insert(arguments.begin(), "plugin-host");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data(), password);
}

TEST(CommandLine, TakesEveryProbeOption) {
    // The password goes in beside the arguments, not among them; the refusal table below expects
    // --password to be an unknown option.
    const ParsedCommandLine parsed =
        parse({"probe", "--audio", "--seconds", "2.5", "--packets", "10", "--reconnect", "3",
               "--record", "out.mkv", "--show-packets", "--json", "--plugin", "/x/p.so", "--login",
               "user", "--ffmpeg-log", "info", "udp://239.1.1.1:5000/a"},
              "secret");
    // An assertion that ends the test: after a refusal, the option checks below would only add
    // misleading failures.
    ASSERT_EQ(parsed.error, "");
    const Options& options = parsed.options;
    EXPECT_EQ(options.command, Command::Probe);
    EXPECT_EQ(options.urls, std::vector<std::string>{"udp://239.1.1.1:5000/a"});
    EXPECT_TRUE(options.audio);
    // 2.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(options.seconds, 2.5);
    EXPECT_EQ(options.packets, 10);
    EXPECT_EQ(options.reconnects, 3);
    EXPECT_EQ(options.recordPath, "out.mkv");
    EXPECT_TRUE(options.showPackets);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.pluginPath, "/x/p.so");
    EXPECT_EQ(options.login, "user");
    EXPECT_EQ(options.password, "secret");
    EXPECT_EQ(options.ffmpegLogLevel, AV_LOG_INFO);
}

TEST(CommandLine, DefaultsReadVideoOnlyUntilTheStreamEnds) {
    const ParsedCommandLine parsed = parse({"probe", "udp://239.1.1.1:5000"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.options.audio);
    // No limit is an empty optional, not 0, which both options refuse as a value.
    EXPECT_FALSE(parsed.options.seconds.has_value());
    EXPECT_FALSE(parsed.options.packets.has_value());
    EXPECT_EQ(parsed.options.reconnects, 0);
    EXPECT_EQ(parsed.options.pluginPath, "");
}

// An option between two addresses must neither end the address list nor change its order.
TEST(CommandLine, ProbeTakesSeveralAddressesInTheirOrder) {
    const ParsedCommandLine parsed =
        parse({"probe", "udp://239.1.1.1:5000", "--audio", "udp://239.1.1.2:5000"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.urls,
              (std::vector<std::string>{"udp://239.1.1.1:5000", "udp://239.1.1.2:5000"}));
    EXPECT_TRUE(parsed.options.audio);
}

TEST(CommandLine, HelpNeedsNoAddress) {
    // Help wins with or without a command, and before or after other options. The failure label is
    // the first word alone, so the probe rows share one label.
    for (const auto& arguments : std::vector<std::vector<const char*>>{
             {"--help"},
             {"-h"},
             {"help"},
             {"probe", "--help"},
             {"check", "-h"},
             {"probe", "--help", "--audio", "udp://239.1.1.1:5000"},
             {"probe", "--audio", "--help", "udp://239.1.1.1:5000"}}) {
        const ParsedCommandLine parsed = parse(arguments);
        EXPECT_EQ(parsed.error, "") << arguments[0];
        EXPECT_EQ(parsed.options.command, Command::Help) << arguments[0];
    }
}

struct Refusal {
    // The words after the program name, which parse() adds.
    std::vector<const char*> arguments;
    const char* errorPart;
};

class CommandLineRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(CommandLineRefusal, NamesTheCause) {
    const ParsedCommandLine parsed = parse(GetParam().arguments);
    // A command line accepted by mistake fails here too: its error is empty, and no errorPart can
    // be found in it.
    EXPECT_NE(parsed.error.find(GetParam().errorPart), std::string::npos) << parsed.error;
}

const char kUrl[] = "udp://239.1.1.1:5000";

// The numeric rows sit at the edges: zero, negatives, trailing letters, non-finite values, a
// fraction where a count is due, and 99999999999999999999, which is beyond the 64-bit maximum of
// 9223372036854775807.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefusal,
    testing::Values(
        Refusal{{}, "no command given"}, Refusal{{"listen", kUrl}, "unknown command \"listen\""},
        Refusal{{"probe"}, "no camera address given"},
        Refusal{{"check", kUrl, "udp://239.1.1.2:5000"}, "check takes one camera address"},
        Refusal{{"probe", "--record", "a.ts", kUrl, "udp://239.1.1.2:5000"},
                "--record takes one camera address, not 2"},
        Refusal{{"probe", "--frobnicate", kUrl}, "unknown option --frobnicate"},
        Refusal{{"check", "--password", "secret", kUrl}, "unknown option --password"},
        Refusal{{"check", "--audio", kUrl}, "unknown option --audio for check"},
        Refusal{{"probe", kUrl, "--record"}, "--record needs a value"},
        Refusal{{"probe", "--seconds", "0", kUrl}, "--seconds needs a positive"},
        Refusal{{"probe", "--seconds", "-3", kUrl}, "--seconds needs a positive"},
        Refusal{{"probe", "--seconds", "5s", kUrl}, "--seconds needs a positive"},
        Refusal{{"probe", "--seconds", "inf", kUrl}, "--seconds needs a positive"},
        Refusal{{"probe", "--seconds", "nan", kUrl}, "--seconds needs a positive"},
        Refusal{{"probe", "--packets", "0", kUrl}, "--packets needs a positive"},
        Refusal{{"probe", "--packets", "-1", kUrl}, "--packets needs a positive"},
        Refusal{{"probe", "--packets", "1.5", kUrl}, "--packets needs a positive"},
        Refusal{{"probe", "--packets", "99999999999999999999", kUrl}, "--packets needs a positive"},
        Refusal{{"probe", "--reconnect", "-1", kUrl}, "--reconnect needs a whole"},
        Refusal{{"probe", "--reconnect", "1000001", kUrl}, "--reconnect needs a whole"},
        Refusal{{"probe", "--ffmpeg-log", "loud", kUrl}, "--ffmpeg-log needs one of quiet"},
        Refusal{{"probe", kUrl, "--ffmpeg-log"}, "--ffmpeg-log needs a value"},
        Refusal{{"--version", kUrl}, "--version takes only --plugin PATH"}));

}  // namespace
}  // namespace plugin_host
