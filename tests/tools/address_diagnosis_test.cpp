#include <gtest/gtest.h>

#include <fstream>

#include <ostream>
#include <string>
#include <vector>

#include "network/address_diagnosis.h"

namespace plugin_host {
namespace {

// Flattens each key into one string, such as "ttl|4|ignored", so that a single comparison covers
// order, values and flags, and a failure prints the lists readably.
std::vector<std::string> describe(const std::vector<QueryKey>& keys) {
    std::vector<std::string> result;
    for (const QueryKey& key : keys) {
        result.push_back(key.key + "|" + key.value + "|" + (key.used ? "used" : "ignored"));
    }
    return result;
}

TEST(AddressDiagnosis, MarksTheKeysThePluginReads) {
    // The doubled & adds no entry, a key without = has an empty value, Block differs from block by
    // its case, and sources=y after the # belongs to the fragment, so it is not listed.
    EXPECT_EQ(describe(queryKeysOf("udp://232.1.1.1:5000/cam?sources=10.0.0.5,10.0.0.6&ttl=4&&"
                                   "reuse&localaddr=10.0.0.1&block=10.0.0.7&Block=x#sources=y")),
              (std::vector<std::string>{"sources|10.0.0.5,10.0.0.6|used", "ttl|4|ignored",
                                        "reuse||ignored", "localaddr|10.0.0.1|used",
                                        "block|10.0.0.7|used", "Block|x|ignored"}));
    EXPECT_TRUE(queryKeysOf("udp://232.1.1.1:5000/cam").empty());
}

TEST(AddressDiagnosis, QueryTextSaysWhatEachKeyDoesAndKeepsControlBytesEncoded) {
    // %1B is an encoded escape byte; decoded, it would reach the user's terminal as a control
    // sequence. The notes line up two spaces after the longest entry, here the 16 characters of
    // sources=10.0.0.5.
    const std::string text =
        queryKeysAsText(queryKeysOf("udp://232.1.1.1:5000/cam?sources=10.0.0.5&x=%1B[2J"));
    EXPECT_EQ(text,
              "Address query\n"
              "  sources=10.0.0.5  used: receive only from these senders\n"
              "  x=%1B[2J          ignored by the plug-in\n");
    // Without keys even the heading is left out.
    EXPECT_EQ(queryKeysAsText({}), "");
}

TEST(AddressDiagnosis, WarnsOfIgnoredKeys) {
    const std::vector<std::string> warnings =
        addressWarnings("udp://232.1.1.1:5000/cam?sources=10.0.0.5&fifo_size=1000");
    // Asserted rather than expected, because the next line reads the first element.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "query key \"fifo_size\" is ignored by the plug-in");
}

// A list longer than the kernel filters per socket, and one just as long: only the first is
// filtered by the plug-in itself, which the user should know.
TEST(AddressDiagnosis, SaysWhenThePlugInFiltersTheSendersItself) {
    // The limit is a kernel setting, so it is read from the machine running the test. If the file
    // cannot be read, limit stays 0 and the assertion below stops the test.
    std::ifstream file("/proc/sys/net/ipv4/igmp_max_msf");
    int limit = 0;
    file >> limit;
    ASSERT_GT(limit, 0);
    const auto senders = [](int count) {
        std::string list;
        for (int i = 0; i < count; ++i) {
            list += (i ? "," : "") + std::string("10.0.0.") + std::to_string(1 + i);
        }
        return list;
    };
    for (const char* key : {"sources=", "block="}) {
        const std::string base = std::string("udp://232.1.1.1:5000/cam?") + key;
        EXPECT_TRUE(addressWarnings(base + senders(limit)).empty()) << key;
        const std::vector<std::string> warnings = addressWarnings(base + senders(limit + 1));
        ASSERT_EQ(warnings.size(), 1u) << key;
        EXPECT_NE(warnings[0].find(std::to_string(limit + 1) + " senders"), std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[0].find("the plug-in receives the group from every sender"),
                  std::string::npos)
            << warnings[0];
    }
}

// What the plug-in receives for addresses that it takes but that do not say what they seem
// to: a shorthand group, no port, port 0.
TEST(AddressDiagnosis, NamesTheGroupAndPortReceivedAndWarnsOfSurprises) {
    struct Case {
        const char* url;
        const char* group;
        std::uint16_t port;
        const char* warningPart;  // null: no warning
    };
    // In a shorthand address the last number fills all remaining bytes, so the final 1 of 239.1.1
    // becomes 0.1 and the group 239.1.0.1. A missing port is received as 65535, whereas a given 0
    // stays 0.
    for (const Case& test : {
             Case{"udp://239.1.1.1:5000/cam", "239.1.1.1", 5000, nullptr},
             Case{"udp://user@239.1.1.1:5000/cam", "239.1.1.1", 5000, nullptr},
             Case{"udp://239.1.1:5000/cam", "239.1.0.1", 5000,
                  "group \"239.1.1\" is a shorthand for 239.1.0.1"},
             Case{"udp://239.1.1.1/cam", "239.1.1.1", 65535, "no port given"},
             Case{"udp://239.1.1.1:0/cam", "239.1.1.1", 0, "port 0 given"},
         }) {
        const ReceiveEndpoint endpoint = receiveEndpointOf(test.url);
        EXPECT_EQ(endpoint.group, test.group) << test.url;
        EXPECT_EQ(endpoint.port, test.port) << test.url;
        const std::vector<std::string> warnings = addressWarnings(test.url);
        if (!test.warningPart) {
            // GoogleTest evaluates the streamed message only on failure, when the list is not
            // empty, so front() has an element to return.
            EXPECT_TRUE(warnings.empty()) << test.url << ": " << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << test.url;
        EXPECT_NE(warnings[0].find(test.warningPart), std::string::npos) << warnings[0];
    }
}

struct Refusal {
    const char* name;
    std::string query;
    const char* reasonPart;
};

// GoogleTest finds this by argument-dependent lookup and shows the query instead of the raw bytes
// of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.query;
}

class RefusedQuery : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedQuery, IsExplained) {
    const std::string reason =
        explainRefusedAddress(std::string("udp://232.1.1.1:5000/cam?") + GetParam().query);
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
}

// Lists are split before decoding, so an encoded comma stays inside one element and the message
// quotes it as typed. The overlong case has 1019 characters of query after 25 of address, 1044 in
// all against the 1023 that fit. The last argument takes the test name from the case, so names
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Queries, RefusedQuery,
    testing::Values(
        Refusal{"HostNameSource", "sources=cam.example", "\"cam.example\" is not one"},
        Refusal{"SecondSourceMalformed", "sources=10.0.0.5,10.1", "\"10.1\" is not one"},
        Refusal{"EmptyElement", "block=10.0.0.5,,10.0.0.6", "\"\" is not one"},
        Refusal{"EncodedComma", "sources=10.0.0.5%2C10.0.0.6", "\"10.0.0.5%2C10.0.0.6\""},
        Refusal{"EncodedNul", "sources=10.0.0.5%00x", "\"10.0.0.5%00x\" is not one"},
        Refusal{"UnspecifiedInterface", "localaddr=0.0.0.0", "one IPv4 address of this machine"},
        Refusal{"MulticastSource", "sources=239.1.1.1", "\"239.1.1.1\" is not one"},
        Refusal{"WithoutValue", "localaddr", "\"\" is not one"},
        Refusal{"Repeated", "block=10.0.0.5&block=10.0.0.6", "\"block\" is given more than once"},
        Refusal{"OtherLetterCase", "LOCALADDR=10.0.0.1", "is read only as \"localaddr\""},
        Refusal{"NearMiss", "src=10.0.0.5", "\"src\" is read only as \"sources\""},
        Refusal{"KeyWithASpace", "sources%20=10.0.0.5", "holds a space or a control character"},
        Refusal{"LongerThanTheRecord", "sources=10.0.0.5&x=" + std::string(1000, 'x'),
                "a camera record holds 1023"},
        Refusal{"SourcesAndBlock", "block=10.0.0.6&sources=10.0.0.5", "exclude each other"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// An empty reason means there is nothing to explain; ttl=x shows that the value of an ignored key
// is not judged.
TEST(AddressDiagnosis, SeesNothingWrongInAGoodQuery) {
    EXPECT_EQ(explainRefusedAddress(
                  "udp://232.1.1.1:5000/cam?sources=10.0.0.5,10.0.0.6&localaddr=10.0.0.1&ttl=x"),
              "");
}

}  // namespace
}  // namespace plugin_host
