/*
 * Feeds addresses to the discovery manager's checkHostAddress and compares the resulting camera
 * record byte by byte. An accepted address must return 1 and fill the record exactly as a
 * separately built expectation says; a refused one must return 0 and leave the record as it was.
 * To tell these apart, records start out filled with a non-zero pattern. The fixture gets the
 * discovery manager from the plug-in object, and the two share one reference count, which the last
 * tests follow down to destruction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include <QByteArray>
#include <QCryptographicHash>

#include "generic_multicast_discovery_manager.h"
#include "generic_multicast_plugin.h"

namespace {

// The value differs from zero on purpose: a byte the code forgot to clear then differs from the
// zeroed expectation, and a byte it wrote by mistake differs from the pattern.
constexpr unsigned char kPattern = 0xA5;

ulocip::CameraInfo patternRecord() {
    ulocip::CameraInfo record;
    std::memset(&record, kPattern, sizeof record);
    return record;
}

// The comparison covers the whole record, so a single byte written before a refusal is enough to
// make it false.
bool isPattern(const ulocip::CameraInfo& record) {
    const ulocip::CameraInfo pattern = patternRecord();
    return std::memcmp(&record, &pattern, sizeof record) == 0;
}

// The result is 32 lowercase hexadecimal digits over the bytes of the text as given, with no
// normalising of the address.
std::string md5Hex(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// The field's size is deduced from the array, and at most N - 1 bytes are copied: a login of 300
// characters in a field of 256 keeps 255. No NUL is written, so the record must have been zeroed
// beforehand.
template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The record an accepted address must produce, every unwritten byte zero.
ulocip::CameraInfo expectedRecord(const std::string& address, const std::string& modelName,
                                  const std::string& login, const std::string& password) {
    ulocip::CameraInfo record;
    std::memset(&record, 0, sizeof record);
    put(record.modelName, modelName);
    put(record.uniqueId, md5Hex(address));
    put(record.url, address);
    put(record.auxText, "generic_multicast_plugin_aux");
    put(record.login, login);
    put(record.password, password);
    return record;
}

// The lengths are bounded because a record printed after a failure may hold the pattern with no
// NUL in it. Login, password and auxText are left out, so when both printed texts look the same,
// the difference lies outside the three fields shown.
std::string describe(const ulocip::CameraInfo& r) {
    return std::string("model=") + std::string(r.modelName, strnlen(r.modelName, 256)) +
           " id=" + std::string(r.uniqueId, strnlen(r.uniqueId, 256)) +
           " url=" + std::string(r.url, strnlen(r.url, 1024));
}

// The discovery pointer carries a reference on the plug-in object, so both releases in TearDown
// are needed before the object goes away.
class DiscoveryManagerTest : public testing::Test {
protected:
    void SetUp() override {
        m_plugin = createULOPluginInstance();
        ASSERT_NE(m_plugin, nullptr);
        m_discovery = static_cast<ulocip::CameraDiscoveryManager*>(
            m_plugin->queryInterface(ulocip::IID_CameraDiscoveryManager));
        ASSERT_NE(m_discovery, nullptr);
    }
    void TearDown() override {
        m_discovery->releaseRef();
        m_plugin->releaseRef();
    }

    ulopl::PluginInterface* m_plugin = nullptr;
    ulocip::CameraDiscoveryManager* m_discovery = nullptr;
};

struct AcceptedCase {
    // The name becomes part of the generated test's name, so it has to be unique within the list
    // and consist of letters, digits or underscores.
    const char* name;
    std::string address;
    std::string modelName;
};

// GoogleTest finds this overload through the namespace of the argument's type, so it must stay
// next to the struct. Failures then show the address and not a dump of the object's bytes.
void PrintTo(const AcceptedCase& c, std::ostream* out) {
    *out << c.address;
}

class AcceptedAddress : public DiscoveryManagerTest,
                        public testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedAddress, DescribesOneCamera) {
    const AcceptedCase& c = GetParam();
    ulocip::CameraInfo record = patternRecord();
    ASSERT_EQ(m_discovery->checkHostAddress(&record, c.address.c_str(), "admin", "pass word"), 1);
    // Address, unique id and credentials are expected as passed, and only the model name is
    // derived. For \"hall%20cam\" the model name is \"hall cam\", while the URL and the digest
    // keep the \"%20\".
    const ulocip::CameraInfo expected =
        expectedRecord(c.address, c.modelName, "admin", "pass word");
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0)
        << "got " << describe(record) << "\nwant " << describe(expected);
}

// The cases fix three rules. The scheme is matched in any case and the port may be absent. The
// model name is the decoded last path segment without query or fragment, or the whole address when
// there is no such segment. Query keys that the plug-in does not use are accepted as long as they
// do not resemble a filter key, so \"localport\" passes here while \"localip\" is refused below.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AcceptedAddress,
    testing::Values(
        AcceptedCase{"WithPortAndPath", "udp://239.1.1.1:5000/camera1", "camera1"},
        AcceptedCase{"SchemeInCapitals", "UDP://239.1.1.1:5000/camera1", "camera1"},
        AcceptedCase{"SchemeInMixedCase", "uDp://239.1.1.1:5000/camera1", "camera1"},
        AcceptedCase{"WithoutPath", "udp://239.1.1.1:5000", "udp://239.1.1.1:5000"},
        AcceptedCase{"PathEndingInSlash", "udp://239.1.1.1:5000/", "udp://239.1.1.1:5000/"},
        AcceptedCase{"WithoutPort", "udp://239.1.1.1/camera1", "camera1"},
        AcceptedCase{"HighestPort", "udp://239.1.1.1:65535/top", "top"},
        AcceptedCase{"LastSegmentOfADeepPath", "udp://224.0.0.1:1/site/hall/cam7", "cam7"},
        AcceptedCase{"DecodedFileName", "udp://239.255.255.255:5000/hall%20cam", "hall cam"},
        AcceptedCase{"UnknownQueryKeysAreKept", "udp://239.1.1.1:5000/cam?ttl=4#x", "cam"},
        AcceptedCase{"SourceSpecific", "udp://232.1.1.1:5000/cam?sources=10.0.0.5,10.0.0.6", "cam"},
        AcceptedCase{"BlockedOnAnInterface",
                     "udp://239.1.1.1:5000/cam?block=10.0.0.7&localaddr=192.168.1.20&ttl=4", "cam"},
        AcceptedCase{"QueryInTheModelNameWithoutPath", "udp://232.1.1.1:5000?sources=10.0.0.5",
                     "udp://232.1.1.1:5000?sources=10.0.0.5"},
        AcceptedCase{"Ipv6Group", "udp://[ff02::1]:5000/x", "x"},
        // Addresses are copied from the ffmpeg command's lines: its other keys stay harmless.
        AcceptedCase{"EveryOtherKeyOfTheUdpProtocol",
                     "udp://239.1.1.1:5000/cam?buffer_size=65536&bitrate=2000000&burst_bits=1"
                     "&localport=5000&pkt_size=1316&reuse=1&ttl=4&connect=0&fifo_size=28672"
                     "&overrun_nonfatal=1&timeout=5000000&broadcast=0",
                     "cam"},
        AcceptedCase{"KeysUnlikeAnyUsedOne",
                     "udp://239.1.1.1:5000/cam?camera=3&token=ab12&site=north&vlan=20", "cam"},
        AcceptedCase{"Utf8FileName", "udp://239.1.1.1:5000/caméra", "caméra"}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

// Although the scheme is matched in any case, the two spellings keep different ids and URLs, so
// the host sees them as two cameras. The fixed digests also check md5Hex indirectly, which the
// other tests rely on for their expectations.
TEST_F(DiscoveryManagerTest, UniqueIdIsTheDigestOfTheTextAsPassed) {
    ulocip::CameraInfo lower;
    ulocip::CameraInfo upper;
    ASSERT_EQ(m_discovery->checkHostAddress(&lower, "udp://239.1.1.1:5000/camera1", "", ""), 1);
    ASSERT_EQ(m_discovery->checkHostAddress(&upper, "UDP://239.1.1.1:5000/camera1", "", ""), 1);
    // Digests computed by md5sum over the literal bytes.
    EXPECT_STREQ(lower.uniqueId, "446f7af1e25dcf33a2ea95b465dd97cf");
    EXPECT_STREQ(upper.uniqueId, "eb71c7a42efb2ab9d1b82cc36b2f513a");
    EXPECT_STREQ(upper.url, "UDP://239.1.1.1:5000/camera1");
    // The address has 28 characters, 21 up to the slash and 7 for the path, so nothing has been
    // added to it or cut from it.
    EXPECT_EQ(std::strlen(lower.url), 28u);
}

struct RefusedCase {
    const char* name;
    // A plain pointer is used here because null is one of the cases, which a std::string could not
    // hold.
    const char* address;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << (c.address ? c.address : "(null)");
}

class RefusedAddress : public DiscoveryManagerTest,
                       public testing::WithParamInterface<RefusedCase> {};

// Credentials are passed as well, so a refusal that had already stored them would be noticed.
TEST_P(RefusedAddress, YieldsNoCameraAndLeavesTheRecord) {
    ulocip::CameraInfo record = patternRecord();
    EXPECT_EQ(m_discovery->checkHostAddress(&record, GetParam().address, "admin", "secret"), 0);
    EXPECT_TRUE(isPattern(record));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RefusedAddress,
    testing::Values(
        RefusedCase{"UnicastHost", "udp://192.168.1.10:5000/camera1"},
        RefusedCase{"HostName", "udp://cameras.example:5000/camera1"},
        RefusedCase{"OtherScheme", "rtsp://239.1.1.1:554/x"},
        RefusedCase{"SchemeWithSuffix", "udps://239.1.1.1:5000/x"},
        RefusedCase{"NoScheme", "239.1.1.1:5000/camera1"},
        RefusedCase{"EmptyHost", "udp:///camera1"},
        RefusedCase{"JustBelowMulticast", "udp://223.255.255.255:5000/x"},
        RefusedCase{"Broadcast", "udp://255.255.255.255:5000/x"},
        RefusedCase{"Ipv6Unicast", "udp://[fe80::1]:5000/x"},
        RefusedCase{"MalformedPort", "udp://239.1.1.1:port/x"},
        RefusedCase{"PortOutOfRange", "udp://239.1.1.1:65536"},
        RefusedCase{"SourceIsAName", "udp://232.1.1.1:5000/x?sources=cam.example"},
        RefusedCase{"EmptySources", "udp://232.1.1.1:5000/x?sources="},
        RefusedCase{"SourcesAndBlock", "udp://232.1.1.1:5000/x?sources=10.0.0.5&block=10.0.0.6"},
        RefusedCase{"RepeatedLocalAddress",
                    "udp://239.1.1.1:5000/x?localaddr=10.0.0.1&localaddr=10.0.0.2"},
        RefusedCase{"EmptyText", ""}, RefusedCase{"NullAddress", nullptr},
        // Filters written almost right: each would receive from every sender.
        RefusedCase{"SourceInTheSingular", "udp://232.1.1.1:5000/x?source=10.0.0.5"},
        RefusedCase{"SourcesAbbreviated", "udp://232.1.1.1:5000/x?src=10.0.0.5"},
        RefusedCase{"SourcesMisspelt", "udp://232.1.1.1:5000/x?soruces=10.0.0.5"},
        RefusedCase{"SourcesWithBrackets", "udp://232.1.1.1:5000/x?sources[]=10.0.0.5"},
        RefusedCase{"SourcesWithAnEncodedSpace", "udp://232.1.1.1:5000/x?sources%20=10.0.0.5"},
        RefusedCase{"SourcesWithAnEncodedTab", "udp://232.1.1.1:5000/x?sour%09ces=10.0.0.5"},
        RefusedCase{"SourceAddress", "udp://232.1.1.1:5000/x?source_addr=10.0.0.5"},
        RefusedCase{"BlockInThePlural", "udp://239.1.1.1:5000/x?blocks=10.0.0.5"},
        RefusedCase{"BlockSources", "udp://239.1.1.1:5000/x?block_sources=10.0.0.5"},
        RefusedCase{"LocalAddrWithAnUnderscore", "udp://239.1.1.1:5000/x?local_addr=10.0.0.1"},
        RefusedCase{"LocalAddressInFull", "udp://239.1.1.1:5000/x?localaddress=10.0.0.1"},
        RefusedCase{"LocalIp", "udp://239.1.1.1:5000/x?localip=10.0.0.1"},
        RefusedCase{"KeyWithADigit", "udp://232.1.1.1:5000/x?Sources2=10.0.0.5"},
        RefusedCase{"QueryInTheFragment", "udp://232.1.1.1:5000/x#sources=10.0.0.5"},
        RefusedCase{"SecondQueryInTheFragment", "udp://232.1.1.1:5000/x?ttl=4#&sources=10.0.0.5"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// One byte of the field is kept for the NUL, which leaves 1023 for the address.
constexpr std::size_t kLongestAddress = sizeof(ulocip::CameraInfo::url) - 1;

TEST_F(DiscoveryManagerTest, LongTextsAreCutAtTheirFieldsAndStayTerminated) {
    const std::string prefix = "udp://239.1.1.1:5000/";
    // The prefix has 21 bytes, so the segment gets 1002 and the address fills the field exactly.
    // The same segment is the model name, which is cut to 255.
    const std::string segment(kLongestAddress - prefix.size(), 'a');
    const std::string address = prefix + segment;
    const std::string login(300, 'l');
    // At 256 characters the password is as long as its field and loses just one character to the
    // NUL, while the login of 300 is well over the limit.
    const std::string password(256, 'p');
    ulocip::CameraInfo record = patternRecord();
    ASSERT_EQ(
        m_discovery->checkHostAddress(&record, address.c_str(), login.c_str(), password.c_str()),
        1);
    // The uncut texts are passed in, and put() does the cutting. Only the address must fit whole;
    // the other texts may be shortened without the camera being refused.
    const ulocip::CameraInfo expected = expectedRecord(address, segment, login, password);
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
    EXPECT_EQ(std::string(record.url), address) << "the longest address is stored whole";
    EXPECT_EQ(std::strlen(record.login), 255u);
    EXPECT_EQ(std::strlen(record.password), 255u);
    EXPECT_EQ(std::strlen(record.modelName), 255u);
}

// Stored cut, such an address would be another one: it would lose its filters or its end.
TEST_F(DiscoveryManagerTest, AddressesLongerThanTheRecordAreRefused) {
    // The first sender makes 39 bytes and the 99 others add 1082, giving 1121. Cut at 1023, the
    // list would still read as a filter but with senders missing.
    std::string hundredSources = "udp://232.1.1.1:5000/x?sources=10.0.0.1";
    for (int sender = 2; sender <= 100; ++sender) {
        hundredSources += ",10.0.10." + std::to_string(sender);
    }
    // This part has 1021 bytes, so a cut at 1023 would keep only \"?s\" of the query and the
    // stream would lose its source filter.
    const std::string longPath = "udp://232.1.1.1:5000/" + std::string(1000, 'p');
    // The first address is 21 + 1003 = 1024 bytes, just one more than fits.
    for (const std::string& address :
         {"udp://239.1.1.1:5000/" + std::string(kLongestAddress - 20, 'a'), hundredSources,
          longPath + "?sources=10.0.0.5"}) {
        // This guards the test data: if the URL field grew, the addresses might fit and the case
        // would no longer test a refusal.
        ASSERT_GT(address.size(), kLongestAddress);
        ulocip::CameraInfo record = patternRecord();
        EXPECT_EQ(m_discovery->checkHostAddress(&record, address.c_str(), "", ""), 0)
            << address.size() << " bytes";
        EXPECT_TRUE(isPattern(record));
    }
}

TEST_F(DiscoveryManagerTest, ModelNameIsCutInsideAMultiByteCharacter) {
    std::string segment;
    for (int i = 0; i < 200; ++i) {
        segment += "é";  // two bytes each: byte 255 is the first half of a character
    }
    ulocip::CameraInfo record;
    ASSERT_EQ(
        m_discovery->checkHostAddress(&record, ("udp://239.1.1.1/" + segment).c_str(), "", ""), 1);
    // The 400 bytes are cut at 255, which is 127 whole characters and one byte of the next. The
    // cut counts bytes, so code that decodes the model name must cope with an incomplete character
    // at its end.
    EXPECT_EQ(std::string(record.modelName), segment.substr(0, 255));
}

// Null credentials must give the same record as empty ones, with both fields zeroed and not left
// holding the pattern.
TEST_F(DiscoveryManagerTest, NullCredentialsLeaveEmptyFields) {
    ulocip::CameraInfo record = patternRecord();
    ASSERT_EQ(
        m_discovery->checkHostAddress(&record, "udp://239.1.1.1:5000/camera1", nullptr, nullptr),
        1);
    const ulocip::CameraInfo expected =
        expectedRecord("udp://239.1.1.1:5000/camera1", "camera1", "", "");
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST_F(DiscoveryManagerTest, OnlyTheFirstRecordIsWritten) {
    // A caller may pass an array, but one address describes one camera, so the second element has
    // to keep its pattern.
    ulocip::CameraInfo records[2] = {patternRecord(), patternRecord()};
    ASSERT_EQ(m_discovery->checkHostAddress(records, "udp://239.1.1.1:5000/a", "", ""), 1);
    EXPECT_FALSE(isPattern(records[0]));
    EXPECT_TRUE(isPattern(records[1]));
}

TEST_F(DiscoveryManagerTest, SearchOperationsFindNothingAndWriteNothing) {
    ulocip::CameraInfo record = patternRecord();
    const unsigned char mdns[4] = {1, 2, 3, 4};
    EXPECT_EQ(m_discovery->findCameras(&record, "eth0"), 0);
    EXPECT_EQ(m_discovery->fromMDNSData("239.1.1.1", mdns, sizeof mdns, &record), 0);
    // The length 7 is that of the text without its NUL.
    EXPECT_EQ(m_discovery->fromUpnpData("<root/>", 7, &record), 0);
    EXPECT_TRUE(isPattern(record));

    // The call receives the address of a pointer, so the test watches both levels: the pointer
    // must not be redirected and the text behind it must not be overwritten. Only the count
    // changes, from 42 to 0.
    char model[] = "untouched";
    char* modelList = model;
    int count = 42;
    EXPECT_EQ(m_discovery->getReservedModelList(&modelList, &count), ulocip::RESULT_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(modelList, model);
    EXPECT_STREQ(model, "untouched");
}

// --- Plug-in object lifetime -------------------------------------------------------

TEST(GenericMulticastPluginLifetime, InstanceFollowsTheLivePluginObjects) {
    ulopl::PluginInterface* first = createULOPluginInstance();
    EXPECT_EQ(GenericMulticastPlugin::instance(), first);
    // A second object is a separate one with its own count, and instance() moves to whichever was
    // created last.
    ulopl::PluginInterface* second = createULOPluginInstance();
    EXPECT_EQ(GenericMulticastPlugin::instance(), second);

    // Destroying the older object must not hide the newer one from the cameras it makes.
    EXPECT_EQ(first->releaseRef(), 0u);
    // This holds only if a dying object resets the instance pointer just when it still points to
    // itself. Resetting it unconditionally would leave new cameras without their plug-in
    // reference.
    EXPECT_EQ(GenericMulticastPlugin::instance(), second);
    EXPECT_EQ(second->releaseRef(), 0u);
    EXPECT_EQ(GenericMulticastPlugin::instance(), nullptr);
}

TEST(GenericMulticastPluginLifetime, LastReleaseThroughTheDiscoveryManagerDestroysThePlugin) {
    ulopl::PluginInterface* plugin = createULOPluginInstance();
    auto* discovery = static_cast<ulopl::PluginInterface*>(
        plugin->queryInterface(ulocip::IID_CameraDiscoveryManager));
    ASSERT_NE(discovery, nullptr);
    // Creation gives 1, the query 2 and this call 3, so both interfaces work on one counter.
    EXPECT_EQ(discovery->addRef(), 3u);
    EXPECT_EQ(plugin->releaseRef(), 2u);
    EXPECT_EQ(discovery->releaseRef(), 1u);
    EXPECT_EQ(GenericMulticastPlugin::instance(), plugin);
    // The plug-in pointer was released earlier, so destruction is triggered through the other
    // interface and must still destroy the whole object and reset instance().
    EXPECT_EQ(discovery->releaseRef(), 0u);
    EXPECT_EQ(GenericMulticastPlugin::instance(), nullptr);
}

}  // namespace
