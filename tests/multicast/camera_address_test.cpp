/*
 * Checks how the text of a multicast camera URL becomes a group, a port, a zone and receive
 * options, or a refusal with a reason. Every address goes through read(), which builds a QUrl and
 * hands it to readCameraAddress(). The option suites go on through parse(), which also checks that
 * a result is either taken or refused, not both or neither. Three tables of rows drive the
 * parameterized suites, and two plain tests cover the zone and the bound port. The tests share no
 * state and open no socket, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include "camera_address.h"

namespace {

using multicast::MulticastUrlOptions;

// Compares addresses in the form QHostAddress prints, so expected rows must be written that way:
// 2001:DB8:0:0::6 in a URL is expected as 2001:db8::6. The order of the list is kept, which lets a
// row notice senders that come out rearranged.
std::vector<std::string> texts(const QList<QHostAddress>& addresses) {
    std::vector<std::string> result;
    for (const QHostAddress& address : addresses) {
        result.push_back(address.toString().toStdString());
    }
    return result;
}

// Tolerant mode lets QUrl repair a stray percent sign instead of rejecting the whole URL. A query
// such as sources=10.0.0.%zz therefore still reaches the reader, which has to refuse the value
// itself.
multicast::CameraAddressReading read(const std::string& address) {
    return multicast::readCameraAddress(QUrl(QString::fromStdString(address), QUrl::TolerantMode));
}

// The options of a taken address; a refused one has a reason instead.
std::optional<MulticastUrlOptions> parse(const std::string& address) {
    const multicast::CameraAddressReading reading = read(address);
    // Holds only when exactly one of the two is present: an address with an empty refusal, or no
    // address with a reason. It is EXPECT because ASSERT needs a function returning void, and the
    // caller still wants the result after a failure.
    EXPECT_NE(reading.address.has_value(), !reading.refusal.empty()) << reading.refusal;
    if (!reading.address) {
        return std::nullopt;
    }
    return reading.address->options;
}

// One URL that must be taken, with the options expected from it. The program comes last and has a
// default, so rows about other options can leave it out.
struct TakenCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits or underscores, as GoogleTest requires.
    const char* name;
    std::string address;
    std::vector<std::string> sources;
    std::vector<std::string> blocked;
    std::string localAddress;  // empty: every interface
    std::optional<unsigned> program = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing row would be shown as raw bytes instead of its URL.
void PrintTo(const TakenCase& c, std::ostream* out) {
    *out << c.address;
}

class TakenOptions : public testing::TestWithParam<TakenCase> {};

TEST_P(TakenOptions, GiveTheSendersAndTheInterface) {
    const TakenCase& c = GetParam();
    const std::optional<MulticastUrlOptions> options = parse(c.address);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(texts(options->sources), c.sources);
    EXPECT_EQ(texts(options->blocked), c.blocked);
    EXPECT_EQ(options->localAddress.toString().toStdString(), c.localAddress);
    // A null QHostAddress prints as an empty string, which is how a row without an interface
    // passes the text comparison above. This line ties that empty text to a truly null address.
    EXPECT_EQ(options->localAddress.isNull(), c.localAddress.empty());
    EXPECT_EQ(options->program, c.program);
}

const char kGroup[] = "udp://232.1.1.1:5000/cam";

// Puts the question mark in even for an empty query, so withQuery("") gives an address ending in
// "cam?". That makes EmptyQuery a different input from NoQuery, which has no question mark.
std::string withQuery(const std::string& query) {
    return kGroup + std::string("?") + query;
}

// In the encoded rows %35 is the digit 5 and %63 the letter c, so both a value and a key are read
// after decoding. Unknown keys may have an empty value or no equals sign at all, as fifo_size= and
// reuse show, while known keys in that state are refused in the next table. A plain fragment such
// as #top is dropped.
INSTANTIATE_TEST_SUITE_P(
    Queries, TakenOptions,
    testing::Values(
        TakenCase{"NoQuery", kGroup, {}, {}, ""},
        TakenCase{"EmptyQuery", withQuery(""), {}, {}, ""},
        TakenCase{"OneSource", withQuery("sources=10.0.0.5"), {"10.0.0.5"}, {}, ""},
        TakenCase{"TwoSourcesInTheirOrder",
                  withQuery("sources=10.0.0.6,10.0.0.5"),
                  {"10.0.0.6", "10.0.0.5"},
                  {},
                  ""},
        TakenCase{"RepeatedSourceCountsOnce",
                  withQuery("sources=10.0.0.5,10.0.0.6,10.0.0.5"),
                  {"10.0.0.5", "10.0.0.6"},
                  {},
                  ""},
        TakenCase{"LoopbackSender", withQuery("sources=127.0.0.1"), {"127.0.0.1"}, {}, ""},
        TakenCase{"Blocked",
                  withQuery("block=10.0.0.7,192.168.1.9"),
                  {},
                  {"10.0.0.7", "192.168.1.9"},
                  ""},
        TakenCase{"LocalAddress", withQuery("localaddr=192.168.1.20"), {}, {}, "192.168.1.20"},
        TakenCase{"SourcesOnAnInterface",
                  withQuery("sources=10.0.0.5&localaddr=10.0.0.1"),
                  {"10.0.0.5"},
                  {},
                  "10.0.0.1"},
        TakenCase{"BlockedOnAnInterface",
                  withQuery("localaddr=10.0.0.1&block=10.0.0.5"),
                  {},
                  {"10.0.0.5"},
                  "10.0.0.1"},
        TakenCase{"PercentEncodedDigits", withQuery("sources=10.0.0.%35"), {"10.0.0.5"}, {}, ""},
        TakenCase{"PercentEncodedKey", withQuery("sour%63es=10.0.0.5"), {"10.0.0.5"}, {}, ""},
        TakenCase{"UnknownKeysIgnored",
                  withQuery("ttl=4&pkt_size=1316&fifo_size=&reuse&camera=2&sources=10.0.0.5"),
                  {"10.0.0.5"},
                  {},
                  ""},
        TakenCase{"EmptyPairsSkipped", withQuery("&&sources=10.0.0.5&"), {"10.0.0.5"}, {}, ""},
        TakenCase{"FragmentIsNotQuery", withQuery("sources=10.0.0.5#top"), {"10.0.0.5"}, {}, ""},
        TakenCase{
            "QueryWithoutPath", "udp://232.1.1.1:5000?sources=10.0.0.5", {"10.0.0.5"}, {}, ""},
        TakenCase{"Program", withQuery("program=2"), {}, {}, "", 2u},
        TakenCase{"HighestProgram", withQuery("program=65535"), {}, {}, "", 65535u},
        TakenCase{"ProgramBesideSources",
                  withQuery("sources=10.0.0.5&program=17"),
                  {"10.0.0.5"},
                  {},
                  "",
                  17u},
        // An IPv6 group takes IPv6 senders and interface addresses, in inet_pton's forms.
        TakenCase{"Ipv6Sources",
                  "udp://[ff35::1]:5000/cam?sources=2001:db8::5,2001:DB8:0:0::6",
                  {"2001:db8::5", "2001:db8::6"},
                  {},
                  ""},
        TakenCase{"Ipv6Blocked", "udp://[ff15::1]:5000/cam?block=fd00::7", {}, {"fd00::7"}, ""},
        TakenCase{
            "Ipv6LocalAddress", "udp://[ff15::1]:5000/cam?localaddr=fd00::1", {}, {}, "fd00::1"},
        TakenCase{"Ipv4MappedSender",
                  "udp://[ff15::1]:5000/cam?sources=::ffff:10.0.0.5",
                  {"::ffff:10.0.0.5"},
                  {},
                  ""}),
    [](const testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.name); });

// Holds only the query. It is always put behind kGroup, an IPv4 group, so IPv6 addresses in these
// rows are refused.
struct RefusedCase {
    const char* name;
    const char* query;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.query;
}

class RefusedOptions : public testing::TestWithParam<RefusedCase> {};

// Besides the missing options, parse() checks that each refusal carries some reason. The wording
// is compared in the Addresses suite.
TEST_P(RefusedOptions, GiveNoOptions) {
    EXPECT_FALSE(parse(withQuery(GetParam().query)).has_value());
}

// Several rows are near neighbours of taken ones. A sender repeated within one list is merged, but
// a repeated key is refused even with the same value, also when one spelling is encoded. A known
// key in capitals is refused, not skipped as unknown. An encoded comma does not split the list.
// For programs, 0 and 65536 lie just outside the range whose top, 65535, is taken.
INSTANTIATE_TEST_SUITE_P(
    Queries, RefusedOptions,
    testing::Values(
        // Not the strict dotted IPv4 form.
        RefusedCase{"HostName", "sources=camera.example"}, RefusedCase{"Ipv6", "sources=fe80::1"},
        RefusedCase{"Ipv6InBrackets", "localaddr=[::1]"}, RefusedCase{"ShortForm", "sources=10.1"},
        RefusedCase{"LeadingZero", "sources=010.0.0.5"},
        RefusedCase{"Hexadecimal", "sources=0x0a.0.0.5"},
        RefusedCase{"PartOutOfRange", "sources=10.0.0.256"},
        RefusedCase{"FiveParts", "sources=10.0.0.5.1"},
        RefusedCase{"SpaceAfterComma", "sources=10.0.0.5, 10.0.0.6"},
        RefusedCase{"EncodedSpace", "localaddr=%2010.0.0.1"},
        RefusedCase{"PlusIsNoSpace", "sources=+10.0.0.5"},
        RefusedCase{"EncodedNulHidesTheRest", "sources=10.0.0.5%00junk"},
        RefusedCase{"MalformedEncoding", "sources=10.0.0.%zz"},
        RefusedCase{"WithPort", "sources=10.0.0.5:5000"},
        RefusedCase{"WithPrefixLength", "block=10.0.0.0/24"},
        // No sender has these addresses and no interface holds them.
        RefusedCase{"MulticastSource", "sources=239.1.1.1"},
        RefusedCase{"UnspecifiedSource", "sources=0.0.0.0"},
        RefusedCase{"BroadcastBlocked", "block=255.255.255.255"},
        RefusedCase{"UnspecifiedInterface", "localaddr=0.0.0.0"},
        RefusedCase{"MulticastInterface", "localaddr=224.0.0.1"},
        // Readable more than one way.
        RefusedCase{"EmptySources", "sources="}, RefusedCase{"SourcesWithoutValue", "sources"},
        RefusedCase{"EmptyBlock", "block="}, RefusedCase{"EmptyLocalAddress", "localaddr="},
        RefusedCase{"EmptyElement", "sources=10.0.0.5,,10.0.0.6"},
        RefusedCase{"TrailingComma", "sources=10.0.0.5,"},
        RefusedCase{"EncodedCommaIsNoSeparator", "sources=10.0.0.5%2C10.0.0.6"},
        RefusedCase{"TwoLocalAddresses", "localaddr=10.0.0.1,10.0.0.2"},
        RefusedCase{"RepeatedSources", "sources=10.0.0.5&sources=10.0.0.6"},
        RefusedCase{"RepeatedSameValue", "localaddr=10.0.0.1&localaddr=10.0.0.1"},
        RefusedCase{"RepeatedThroughEncoding", "sources=10.0.0.5&sour%63es=10.0.0.5"},
        RefusedCase{"KeyInCapitals", "SOURCES=10.0.0.5"},
        RefusedCase{"KeyInMixedCase", "LocalAddr=10.0.0.1"},
        RefusedCase{"SourcesAndBlock", "sources=10.0.0.5&block=10.0.0.6"},
        RefusedCase{"QueryGoingOnInTheFragment", "sources=10.0.0.5#&sources=10.0.0.6"},
        RefusedCase{"MalformedKeyBesideGoodOnes", "sources=10.0.0.5&localaddr=eth0"},
        RefusedCase{"ProgramZero", "program=0"}, RefusedCase{"ProgramTooHigh", "program=65536"},
        RefusedCase{"ProgramNotANumber", "program=two"},
        RefusedCase{"NegativeProgram", "program=-1"}, RefusedCase{"EmptyProgram", "program="},
        RefusedCase{"ProgramWithSign", "program=+2"}, RefusedCase{"TwoPrograms", "program=1,2"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A whole URL, unlike RefusedCase, because these rows vary the scheme, host and port as well as
// the query.
struct AddressCase {
    const char* name;
    const char* address;
    const char* reasonPart;  // null: taken
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.address;
}

class Addresses : public testing::TestWithParam<AddressCase> {};

// The scheme, the host and the port; the group and port come out as the socket binds them.
TEST_P(Addresses, AreTakenOrRefusedWithAReason) {
    // Calls read() directly, since parse() would drop the group and the refusal text that are
    // needed here.
    const multicast::CameraAddressReading reading = read(GetParam().address);
    // The null case must be settled and returned from before the search below, because
    // std::string::find may not be given a null pointer.
    if (!GetParam().reasonPart) {
        ASSERT_TRUE(reading.address.has_value()) << reading.refusal;
        EXPECT_TRUE(reading.address->group.isMulticast());
        return;
    }
    EXPECT_FALSE(reading.address.has_value());
    // Looks for a part of the reason, so the rest of the message can be reworded freely. An empty
    // refusal fails too, as the part is not found in it.
    EXPECT_NE(reading.refusal.find(GetParam().reasonPart), std::string::npos) << reading.refusal;
}

// A missing port is taken, but 65536 exceeds the sixteen bits of a port and makes the URL itself
// invalid. The Unicast row shows that a good localaddr does not make up for a host outside the
// multicast range. In SourceWithZone %25 is an encoded percent sign, so the sender reads
// fe80::1%eth0; a group may carry a zone, a sender may not.
INSTANTIATE_TEST_SUITE_P(
    Parts, Addresses,
    testing::Values(AddressCase{"Camera", "udp://239.1.1.1:5000/cam", nullptr},
                    AddressCase{"SchemeInCapitals", "UDP://239.1.1.1:5000", nullptr},
                    AddressCase{"NoPort", "udp://239.1.1.1/cam", nullptr},
                    AddressCase{"Empty", "", "empty"},
                    AddressCase{"OtherScheme", "rtp://239.1.1.1:5000", "scheme \"rtp\""},
                    AddressCase{"NoScheme", "//239.1.1.1:5000", "not a udp:// address (no scheme)"},
                    AddressCase{"NoHost", "udp://:5000", "no host"},
                    AddressCase{"Name", "udp://cameras.example:5000", "not an IP address"},
                    AddressCase{"Unicast", "udp://10.1.1.1:5000?localaddr=10.0.0.1",
                                "not a multicast group"},
                    AddressCase{"PortOutOfRange", "udp://239.1.1.1:65536", "not a valid URL"},
                    AddressCase{"Ipv6Group", "udp://[ff15::1]:5000/cam", nullptr},
                    AddressCase{"LinkLocalIpv6Group", "udp://[ff02::1:3]:5000/cam", nullptr},
                    AddressCase{"Ipv6Unicast", "udp://[2001:db8::1]:5000", "not a multicast group"},
                    // Families do not mix: a sender or an interface of the other family.
                    AddressCase{"Ipv4SourceForIpv6Group", "udp://[ff15::1]:5000?sources=10.0.0.5",
                                "names an IPv4 address, \"10.0.0.5\", for an IPv6 group"},
                    AddressCase{"Ipv6BlockForIpv4Group", "udp://239.1.1.1:5000?block=fd00::5",
                                "names an IPv6 address, \"fd00::5\", for an IPv4 group"},
                    AddressCase{"Ipv4LocalAddressForIpv6Group",
                                "udp://[ff15::1]:5000?localaddr=192.168.1.20", "for an IPv6 group"},
                    AddressCase{"UnspecifiedIpv6Source",
                                "udp://[ff15::1]:5000?sources=::", "IPv6 addresses of senders"},
                    AddressCase{"MulticastIpv6Source", "udp://[ff15::1]:5000?sources=ff15::2",
                                "IPv6 addresses of senders"},
                    AddressCase{"SourceWithZone", "udp://[ff15::1]:5000?sources=fe80::1%25eth0",
                                "IPv6 addresses of senders"},
                    AddressCase{"BracketedSource", "udp://[ff15::1]:5000?sources=[fd00::5]",
                                "IPv6 addresses of senders"}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

// The zone of an IPv6 group names the one interface to join on; the group is the address
// alone, as datagrams carry it.
TEST(CameraAddress, ZoneOfAnIpv6GroupIsKeptApart) {
    // The host decodes to ff12::1%eth0, which splits at the percent sign into the group ff12::1
    // and the zone eth0.
    const multicast::CameraAddressReading zoned = read("udp://[ff12::1%25eth0]:5000/cam");
    ASSERT_TRUE(zoned.address.has_value()) << zoned.refusal;
    EXPECT_EQ(zoned.address->zone.toStdString(), "eth0");
    EXPECT_EQ(zoned.address->group, QHostAddress("ff12::1"));
    EXPECT_TRUE(read("udp://[ff12::1]:5000/cam").address->zone.isEmpty());
}

TEST(CameraAddress, PortAsTheSocketBindsIt) {
    EXPECT_EQ(read("udp://239.1.1.1:5000/cam").address->port, 5000);
    // QUrl::port() returns -1 when the URL has no port, and kept in sixteen unsigned bits that is
    // 65536 - 1 = 65535. Code that reads the port cannot tell this from a URL that says 65535.
    EXPECT_EQ(read("udp://239.1.1.1/cam").address->port, 65535) << "no port: QUrl's -1";
    EXPECT_EQ(read("udp://239.1.1.1:5000/cam").address->group, QHostAddress("239.1.1.1"));
}

}  // namespace
