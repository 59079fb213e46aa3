/*
 * Checks the reference counts, the encoder lookup and the parameter interface of
 * GenericMulticastCameraManager without any network traffic. Most cases run in a fixture that
 * creates the plug-in object first and then one manager from a fixed camera record, because a
 * manager takes its plug-in reference from the object that exists at that moment. Output arguments
 * are filled with a marker before the call, so a test sees both what was written and what was left
 * alone. Each reference a test takes has to be given back, since a later case expects that no
 * plug-in object is alive.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "generic_multicast_camera_manager.h"
#include "generic_multicast_plugin.h"
#include "plugin_references.h"

namespace {

using test_support::countOf;

// Thirty characters, so that a buffer of 30 is one byte short.
constexpr char kUrl[] = "udp://239.1.1.1:5000/camera123";
// The size counts the terminating NUL, so 31 bytes hold 30 characters. The size cases 30 and 31
// further down are written as literals, and another URL length would silently move them off the
// boundary.
static_assert(sizeof kUrl == 31, "the cases below rely on a 30-character URL");
constexpr char kParamId[] = "/main/multicast_url";

// The record is zeroed first so that the bytes behind each text are defined, because tests compare
// whole records with memcmp. The texts are copied without a length check, so the URL passed in
// must fit its field together with its NUL.
ulocip::CameraInfo recordFor(const char* url) {
    ulocip::CameraInfo record;
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.url, url);
    std::strcpy(record.modelName, "camera123");
    std::strcpy(record.login, "admin");
    std::strcpy(record.spareText, "host's own text");
    return record;
}

// The two objects are held by one reference each. A test that gives one of them up itself has to
// leave the member in a state TearDown can handle: null for the camera, a fresh object for the
// plug-in.
class CameraManagerTest : public testing::Test {
protected:
    void SetUp() override {
        m_plugin = createULOPluginInstance();
        m_info = recordFor(kUrl);
        m_camera = new GenericMulticastCameraManager(m_info);
    }
    void TearDown() override {
        if (m_camera) {
            m_camera->releaseRef();
        }
        m_plugin->releaseRef();
    }

    ulopl::PluginInterface* m_plugin = nullptr;
    ulocip::CameraInfo m_info;
    GenericMulticastCameraManager* m_camera = nullptr;
};

// The counts add up as one reference for the test and one per live manager: 2 with the fixture's
// camera, 3 with the second one, and 2 again once that one is destroyed.
TEST_F(CameraManagerTest, EveryLiveManagerHoldsThePluginObject) {
    EXPECT_EQ(countOf(m_plugin), 2u);
    auto* second = new GenericMulticastCameraManager(m_info);
    EXPECT_EQ(countOf(m_plugin), 3u);
    EXPECT_EQ(second->releaseRef(), 0u);
    EXPECT_EQ(countOf(m_plugin), 2u);
}

// This is the reverse of the order in TearDown. The test's own plug-in reference goes first and
// leaves 1, the manager's, so the manager's destruction is what takes the plug-in object down and
// resets instance() to null.
TEST_F(CameraManagerTest, ManagerReleasedLastDestroysThePluginObject) {
    EXPECT_EQ(m_plugin->releaseRef(), 1u);
    EXPECT_EQ(m_camera->releaseRef(), 0u);
    m_camera = nullptr;
    EXPECT_EQ(GenericMulticastPlugin::instance(), nullptr);
    m_plugin = createULOPluginInstance();  // for TearDown
}

// This case stays outside the fixture because the fixture would create a plug-in object. The
// assertion on instance() is its precondition, and it also fails if an earlier test in the same
// process leaked a plug-in reference.
TEST(CameraManagerWithoutPlugin, TakesAndGivesBackNoPluginReference) {
    ASSERT_EQ(GenericMulticastPlugin::instance(), nullptr);
    auto* camera = new GenericMulticastCameraManager(recordFor(kUrl));
    ulocip::CameraMediaEncoder* encoder = nullptr;
    EXPECT_EQ(camera->getEncoder(0, &encoder), ulocip::RESULT_OK);
    encoder->releaseRef();
    EXPECT_EQ(camera->releaseRef(), 0u);
}

TEST_F(CameraManagerTest, CreateCameraManagerHandsOverOneReference) {
    // The discovery manager comes with a reference of its own, which is counted on the plug-in
    // object. Without the release at the end, the plug-in would outlive TearDown.
    auto* discovery = static_cast<ulocip::CameraDiscoveryManager*>(
        m_plugin->queryInterface(ulocip::IID_CameraDiscoveryManager));
    ulocip::BaseCameraManager* camera = discovery->createCameraManager(m_info);
    ASSERT_NE(camera, nullptr);
    // A count of 1 means the new manager belongs to the caller alone, so the single release below
    // must return 0.
    EXPECT_EQ(countOf(camera), 1u);
    ulocip::CameraInfo copy;
    camera->getCameraInfo(&copy);
    EXPECT_EQ(std::memcmp(&copy, &m_info, sizeof copy), 0);
    EXPECT_EQ(camera->releaseRef(), 0u);
    discovery->releaseRef();
}

TEST_F(CameraManagerTest, HasOneEncoderAtIndexZero) {
    int count = 0;
    EXPECT_EQ(m_camera->getEncoderCount(&count), ulocip::RESULT_OK);
    EXPECT_EQ(count, 1);

    // Both requests must give the same object, but each adds a reference. The count of 3 therefore
    // falls back to the manager's own 1 after the two releases.
    ulocip::CameraMediaEncoder* first = nullptr;
    ulocip::CameraMediaEncoder* second = nullptr;
    ASSERT_EQ(m_camera->getEncoder(0, &first), ulocip::RESULT_OK);
    ASSERT_EQ(m_camera->getEncoder(0, &second), ulocip::RESULT_OK);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(countOf(first), 3u) << "the manager's reference and two for the caller";
    first->releaseRef();
    second->releaseRef();
}

TEST_F(CameraManagerTest, RefusesEveryOtherEncoderIndex) {
    // The address is a marker that is only compared and never dereferenced. It shows that a
    // refused index leaves the caller's pointer as it was and does not set it to null.
    auto* const untouched = reinterpret_cast<ulocip::CameraMediaEncoder*>(0x1234);
    // Index 1 is the first one past the single encoder, and the negative and extreme values catch
    // a check that tests only one end of the range.
    for (int index : {1, -1, 2, INT_MAX, INT_MIN}) {
        ulocip::CameraMediaEncoder* encoder = untouched;
        EXPECT_EQ(m_camera->getEncoder(index, &encoder), ulocip::RESULT_BAD_ENCODER_INDEX) << index;
        EXPECT_EQ(encoder, untouched) << index;
    }
}

TEST_F(CameraManagerTest, KeepsItsRecordWhateverCredentialsArrive) {
    m_camera->setCredentials("other", "credentials");
    ulocip::CameraInfo copy;
    // The record is zero behind its texts, so a copy that stopped at the end of each text would
    // leave 0xA5 bytes there and fail the comparison. This also covers spareText, which has to
    // come back as the host filled it.
    std::memset(&copy, 0xA5, sizeof copy);
    EXPECT_EQ(m_camera->getCameraInfo(&copy), ulocip::RESULT_OK);
    EXPECT_EQ(std::memcmp(&copy, &m_info, sizeof copy), 0);
}

TEST_F(CameraManagerTest, ReportsItsCapabilityWord) {
    unsigned int capabilities = 0;
    EXPECT_EQ(m_camera->getCameraCapabilities(&capabilities), ulocip::RESULT_OK);
    // The five bits add up to 0x8690. The comparison is for equality, so an additional bit fails
    // the test just as a missing one does.
    EXPECT_EQ(capabilities, 0x0010u | 0x0080u | 0x0200u | 0x0400u | 0x8000u);
}

// The cases run in order on one manager, so each starts from the state the previous one left. The
// value -1 rules out a test for greater than zero, and INT_MIN rules out one that looks only at
// the low bits, which are all zero there.
TEST_F(CameraManagerTest, AudioSwitchIsAnyNonZeroValue) {
    EXPECT_FALSE(m_camera->isAudioEnabled());
    const struct {
        int argument;
        bool enabled;
    } cases[] = {{5, true}, {0, false}, {-1, true}, {1, true}, {INT_MIN, true}, {0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(m_camera->setAudioEnabled(c.argument), ulocip::RESULT_OK);
        EXPECT_EQ(m_camera->isAudioEnabled(), c.enabled) << c.argument;
    }
}

TEST_F(CameraManagerTest, OffersNoArchivePtzMotionOrRelays) {
    auto* const untouched = reinterpret_cast<ulocip::DtsArchiveReader*>(0x1234);
    ulocip::DtsArchiveReader* archive = untouched;
    EXPECT_EQ(m_camera->createDtsArchiveReader(&archive), ulocip::RESULT_NOT_SUPPORTED);
    EXPECT_EQ(archive, untouched);
    // Null arguments are enough here, because the operation has to be refused before it looks at
    // them.
    EXPECT_EQ(m_camera->find(nullptr, nullptr), ulocip::RESULT_NOT_SUPPORTED);
    EXPECT_EQ(m_camera->setMotionMask(nullptr), ulocip::RESULT_NOT_SUPPORTED);
    EXPECT_EQ(m_camera->getPtzManager(), nullptr);
    EXPECT_EQ(m_camera->getCameraMotionDataProvider(), nullptr);
    EXPECT_EQ(m_camera->getCameraRelayIOManager(), nullptr);

    char error[] = "previous";
    m_camera->getLastErrorString(error);
    // The comparison is done by memcmp over all 9 bytes, because a string comparison would stop at
    // the NUL now in front and miss changes behind it.
    EXPECT_EQ(std::memcmp(error, "\0revious", sizeof error), 0) << "only the first byte is written";
}

// --- Parameters --------------------------------------------------------------------

struct ParamCase {
    // The size argument works in both directions: on entry it is the room in the buffer, on return
    // the bytes the value needs including its NUL.
    int size;
    int result;
    int sizeAfter;
};

class ParamValue : public CameraManagerTest, public testing::WithParamInterface<ParamCase> {};

TEST_P(ParamValue, ReportsTheNeededSizeAndCopiesOnlyWhenItFits) {
    const ParamCase& c = GetParam();
    char buffer[64];
    // The filler shows where writing stopped. After a success, byte 31 must still hold it, so the
    // rest of a larger buffer is not padded; after a refusal, the first byte must.
    std::memset(buffer, '#', sizeof buffer);
    int size = c.size;
    EXPECT_EQ(m_camera->getParamValue(kParamId, buffer, &size), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.result == ulocip::RESULT_OK) {
        EXPECT_EQ(std::memcmp(buffer, kUrl, sizeof kUrl), 0);
        EXPECT_EQ(buffer[sizeof kUrl], '#');
    } else {
        EXPECT_EQ(buffer[0], '#');
    }
}

// The boundary lies between 30 and 31, and the needed size is reported as 31 in every case, so a
// caller can ask with 0 and then allocate. Negative sizes must count as too small; compared as
// unsigned numbers they would look huge and the copy would go ahead.
INSTANTIATE_TEST_SUITE_P(Sizes, ParamValue,
                         testing::Values(ParamCase{30, ulocip::RESULT_BUFFER_TOO_SMALL, 31},
                                         ParamCase{31, ulocip::RESULT_OK, 31},
                                         ParamCase{64, ulocip::RESULT_OK, 31},
                                         ParamCase{0, ulocip::RESULT_BUFFER_TOO_SMALL, 31},
                                         ParamCase{-1, ulocip::RESULT_BUFFER_TOO_SMALL, 31},
                                         ParamCase{INT_MIN, ulocip::RESULT_BUFFER_TOO_SMALL, 31}));

TEST_F(CameraManagerTest, ParamValueReportsTheSizeAfterAnOversizedBuffer) {
    std::string buffer(1000, '#');
    int size = 1000;
    EXPECT_EQ(m_camera->getParamValue(kParamId, &buffer[0], &size), ulocip::RESULT_OK);
    EXPECT_EQ(size, 31);
}

TEST_F(CameraManagerTest, ParamIdMustMatchWholeAndInCase) {
    // The near misses cover a prefix, extra characters at the end, another case, a missing last
    // letter, the empty text and the last segment alone. An unknown id must leave the size
    // argument alone too, unlike a buffer that is too small.
    for (const char* id : {"/main", "/main/multicast_url/", "/Main/multicast_url",
                           "/main/multicast_ur", "/main/multicast_url ", "", "multicast_url"}) {
        char buffer[64] = "untouched";
        int size = sizeof buffer;
        EXPECT_EQ(m_camera->getParamValue(id, buffer, &size), ulocip::RESULT_UNKNOWN_PARAM) << id;
        EXPECT_EQ(size, int(sizeof buffer)) << id;
        EXPECT_STREQ(buffer, "untouched") << id;
        EXPECT_EQ(m_camera->setParamValue(id, "udp://239.9.9.9:1/x"), ulocip::RESULT_UNKNOWN_PARAM)
            << id;
    }
}

TEST_F(CameraManagerTest, TheUrlParameterIsReadOnly) {
    // The known id is refused with a different code from an unknown one. The read that follows
    // shows that the refused write changed nothing.
    EXPECT_EQ(m_camera->setParamValue(kParamId, "udp://239.9.9.9:1/x"),
              ulocip::RESULT_PARAM_READ_ONLY);
    char buffer[64];
    int size = sizeof buffer;
    ASSERT_EQ(m_camera->getParamValue(kParamId, buffer, &size), ulocip::RESULT_OK);
    EXPECT_STREQ(buffer, kUrl);
}

TEST_F(CameraManagerTest, UnterminatedUrlFieldIsReadWithinTheField) {
    ulocip::CameraInfo record = recordFor(kUrl);
    // This removes every NUL from the field, so the reader has to stop at the field's end by
    // itself. The expected value is its first 1023 bytes with a NUL added, which makes 1024.
    std::memset(record.url, 'u', sizeof record.url);
    auto* camera = new GenericMulticastCameraManager(record);
    // The buffer is larger than the field so that reading on into the next field would show up as
    // a larger size and not as a refusal.
    std::string buffer(2048, '#');
    int size = static_cast<int>(buffer.size());
    EXPECT_EQ(camera->getParamValue(kParamId, &buffer[0], &size), ulocip::RESULT_OK);
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(buffer.substr(0, 1024), std::string(1023, 'u') + '\0');
    camera->releaseRef();
}

// Pieces of the document and the spaces behind each, as the host's settings page reads it.
TEST_F(CameraManagerTest, ParameterDocumentIsTheHostsConstantText) {
    // Each pair holds a piece of text and the number of spaces that follow it. The pieces make 265
    // characters and the spaces 705, together the 970 checked below, so a change to either has to
    // be carried into that number.
    const std::pair<const char*, int> pieces[] = {
        {"<?xml version=\"1.0\"?>", 46},
        {"<plugin", 71},
        {"name=\"GenericMulticastPlugin\"", 39},
        {"version=\"1\"", 57},
        {"unique_id=\"5f41750e-d2f2-4056-928e-a01a833cceae\">", 15},
        {"<parameters>", 62},
        {"<group name=\"Main\">", 53},
        {"<param", 68},
        {"name=\"multicast_url\"", 48},
        {"description=\"Multicast URL\"", 41},
        {"dataType=\"String\"", 51},
        {"readOnly=\"true\"/>", 43},
        {"</group>", 58},
        {"</parameters>", 53},
        {"</plugin>", 0}};
    std::string expected;
    for (const auto& piece : pieces) {
        expected += piece.first + std::string(piece.second, ' ');
    }
    const char* document = m_camera->getParametersDescriptionXML();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(std::strlen(document), 970u);
    EXPECT_EQ(std::string(document), expected);
    EXPECT_EQ(std::string(document).find('\n'), std::string::npos);

    auto* other = new GenericMulticastCameraManager(recordFor("udp://239.2.2.2:1/y"));
    // This compares the two pointers and not the texts. Cameras with different URLs return the
    // same address, so the document cannot contain anything of one camera.
    EXPECT_EQ(other->getParametersDescriptionXML(), document) << "one constant for every camera";
    other->releaseRef();
}

}  // namespace
