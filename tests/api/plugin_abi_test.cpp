// Loads the built plug-in the way the host does and walks it through plugin_api/ only.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>

#include "plugin_api.h"
#include "plugin_references.h"
#include "test_streams.h"

namespace {

using test_support::countOf;
using test_support::query;
using ulopl::ULO_GUID;

// Owns one dlopen handle and the entry point found through it. Objects made by create run code
// from the library, so they must be released before unload or the destructor.
class LoadedPlugin {
public:
    // RTLD_NOW resolves every symbol at once, so a missing one fails the load and not some later
    // call. RTLD_LOCAL keeps the plug-in's symbols away from libraries loaded afterwards.
    LoadedPlugin() : m_handle(::dlopen(test_support::pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle) {
            m_create = reinterpret_cast<CreateULOPluginInstanceFunction>(
                ::dlsym(m_handle, kCreatePluginInstanceSymbol));
        }
    }
    ~LoadedPlugin() { unload(); }
    // A copy would close the same handle a second time.
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // False when either the load or the symbol lookup failed. create calls the pointer unchecked,
    // so this has to be true first.
    bool loaded() const { return m_handle && m_create; }
    ulopl::PluginInterface* create() const { return m_create(); }
    void unload() {
        if (m_handle) {
            ::dlclose(m_handle);
            // Makes a second call harmless; the destructor calls unload again after an explicit
            // one.
            m_handle = nullptr;
        }
    }

private:
    void* m_handle;
    CreateULOPluginInstanceFunction m_create = nullptr;
};

// Uses EXPECT because a fatal gtest assertion can only stand in a function that returns void.
ulocip::CameraInfo acceptedCamera(ulocip::CameraDiscoveryManager* discovery, const char* address) {
    ulocip::CameraInfo info;
    EXPECT_EQ(discovery->checkHostAddress(&info, address, "admin", "secret"), 1);
    return info;
}

// The objects of one camera, made in the order the host makes them.
struct CameraChain {
    // Each pointer owns one reference, given back in the destructor.
    ulopl::PluginInterface* plugin = nullptr;
    ulocip::CameraDiscoveryManager* discovery = nullptr;
    ulocip::BaseCameraManager* camera = nullptr;
    ulocip::CameraMediaEncoder* encoder = nullptr;

    // The library must be loaded and must outlive the chain. Each step needs the object of the
    // step before it.
    explicit CameraChain(const LoadedPlugin& library) {
        plugin = library.create();
        discovery =
            query<ulocip::CameraDiscoveryManager>(plugin, ulocip::IID_CameraDiscoveryManager);
        const ulocip::CameraInfo info = acceptedCamera(discovery, "udp://239.1.1.1:5000/camera1");
        camera = discovery->createCameraManager(info);
        camera->getEncoder(0, &encoder);
    }
    // Releases in the reverse order of creation. The plug-in object starts this at a count of 3:
    // the entry point's reference, the discovery manager's and the camera manager's. The encoder
    // goes from 2 to 1 and ends with the camera manager, whose end leaves 2; the last two releases
    // bring 1 and 0.
    ~CameraChain() {
        encoder->releaseRef();
        camera->releaseRef();
        discovery->releaseRef();
        plugin->releaseRef();
    }
};

class PluginAbi : public testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test runs with a null entry point.
    void SetUp() override { ASSERT_TRUE(m_library.loaded()) << ::dlerror(); }

    // Destroyed with the fixture, after the locals of the test body, so a CameraChain there is
    // gone before the library closes.
    LoadedPlugin m_library;
};

TEST_F(PluginAbi, HostRoadFromEntryPointToEncoderCountsAsTheHostSeesIt) {
    ulopl::PluginInterface* plugin = m_library.create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->addRef(), 2u);
    EXPECT_EQ(plugin->releaseRef(), 1u);

    auto* discovery =
        query<ulocip::CameraDiscoveryManager>(plugin, ulocip::IID_CameraDiscoveryManager);
    ASSERT_NE(discovery, nullptr);
    // One reference came from the entry point and one from the query.
    EXPECT_EQ(countOf(plugin), 2u);
    EXPECT_EQ(countOf(discovery), 2u) << "the discovery manager counts on the plug-in object";

    ulocip::CameraInfo info = acceptedCamera(discovery, "udp://239.1.1.1:5000/camera1");
    EXPECT_STREQ(info.modelName, "camera1");

    ulocip::BaseCameraManager* camera = discovery->createCameraManager(info);
    ASSERT_NE(camera, nullptr);
    // The camera manager has a count of its own, unlike the discovery manager, and that count
    // starts at 1.
    EXPECT_EQ(countOf(camera), 1u);
    EXPECT_EQ(countOf(plugin), 3u) << "a live camera manager holds the plug-in object";

    ulocip::CameraMediaEncoder* encoder = nullptr;
    ASSERT_EQ(camera->getEncoder(0, &encoder), ulocip::RESULT_OK);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(countOf(encoder), 2u) << "the manager's reference and the caller's";
    char url[1024];
    EXPECT_EQ(encoder->getMediaUrl(url), ulocip::RESULT_OK);
    EXPECT_STREQ(url, "udp://239.1.1.1:5000/camera1");

    // The encoder survives this with the manager's reference. The next release ends the camera
    // manager, which takes the plug-in object from 3 to 2; the two pointers left then give 1 and
    // 0.
    EXPECT_EQ(encoder->releaseRef(), 1u);
    EXPECT_EQ(camera->releaseRef(), 0u);
    EXPECT_EQ(countOf(plugin), 2u);
    EXPECT_EQ(discovery->releaseRef(), 1u);
    EXPECT_EQ(plugin->releaseRef(), 0u);
}

TEST_F(PluginAbi, LastReleaseThroughTheDiscoveryManagerDestroysThePlugin) {
    ulopl::PluginInterface* plugin = m_library.create();
    auto* discovery =
        query<ulocip::CameraDiscoveryManager>(plugin, ulocip::IID_CameraDiscoveryManager);
    ASSERT_NE(discovery, nullptr);
    // The discovery pointer alone now keeps the shared object alive, so the host may drop its two
    // pointers in either order.
    EXPECT_EQ(plugin->releaseRef(), 1u);
    EXPECT_EQ(discovery->releaseRef(), 0u);
}

TEST_F(PluginAbi, EachCallOfTheEntryPointMakesAnIndependentPlugin) {
    ulopl::PluginInterface* first = m_library.create();
    ulopl::PluginInterface* second = m_library.create();
    ASSERT_NE(first, second);
    // PluginInterface is enough as the pointer type, since only the counting operations are used.
    auto* firstDiscovery = query<ulopl::PluginInterface>(first, ulocip::IID_CameraDiscoveryManager);
    auto* secondDiscovery =
        query<ulopl::PluginInterface>(second, ulocip::IID_CameraDiscoveryManager);
    EXPECT_NE(firstDiscovery, secondDiscovery);
    // A count shared by the two plug-ins would include the references of both and be higher than
    // 2.
    EXPECT_EQ(countOf(first), 2u);
    EXPECT_EQ(countOf(second), 2u);
    firstDiscovery->releaseRef();
    secondDiscovery->releaseRef();
    EXPECT_EQ(first->releaseRef(), 0u);
    EXPECT_EQ(second->releaseRef(), 0u);
}

TEST_F(PluginAbi, PluginNamesItselfAndItsVendor) {
    CameraChain chain(m_library);
    auto* plugin = query<ulopl::Plugin>(chain.plugin, ulopl::IID_Plugin);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->name(), "GENERIC_MULTICAST");
    // Gives back the query's reference; otherwise the chain's last release would leave the plug-in
    // object alive.
    plugin->releaseRef();

    char vendor[32];
    // The filler shows where writing stopped. The name has 17 characters, so with its terminator
    // it fills bytes 0 to 17 and byte 18 must still be '#'.
    std::memset(vendor, '#', sizeof vendor);
    chain.discovery->getVendorName(vendor);
    EXPECT_EQ(std::memcmp(vendor, "GENERIC_MULTICAST", 18), 0);
    EXPECT_EQ(vendor[18], '#') << "exactly 18 bytes are written";
}

// --- Identifiers -------------------------------------------------------------------

const std::vector<ULO_GUID>& allIdentifiers() {
    // The refusal checks below draw on this list, so an identifier missing from it is never tried
    // as a foreign one.
    static const std::vector<ULO_GUID> ids = {
        ulopl::IID_PluginInterface,         ulopl::IID_Plugin,
        ulocip::IID_CameraDiscoveryManager, ulocip::IID_BaseCameraManager,
        ulocip::IID_BaseCameraManager2,     ulocip::IID_BaseCameraManager3,
        ulocip::IID_CameraMediaEncoder,     ulocip::IID_CameraMediaEncoder2,
        ulocip::IID_StreamReader,           ulocip::IID_MediaDataPacket,
        ulocip::IID_MediaDataPacket2};
    return ids;
}

// Near misses of an identifier: single bytes changed, and the first three groups stored
// byte-swapped as a little-endian GUID record would hold them.
std::vector<ULO_GUID> nearMisses(const ULO_GUID& id) {
    std::vector<ULO_GUID> misses;
    // The first, a middle and the last byte, so a comparison that skips either end or stops
    // halfway is caught.
    for (int position : {0, 7, 15}) {
        ULO_GUID changed = id;
        // Flipping one bit changes the byte whatever its value is.
        changed.bytes[position] ^= 0x01;
        misses.push_back(changed);
    }
    ULO_GUID swapped = id;
    // The groups are four, two and two bytes long: 00 11 22 33 turns into 33 22 11 00. The last
    // eight bytes stay as they are.
    std::swap(swapped.bytes[0], swapped.bytes[3]);
    std::swap(swapped.bytes[1], swapped.bytes[2]);
    std::swap(swapped.bytes[4], swapped.bytes[5]);
    std::swap(swapped.bytes[6], swapped.bytes[7]);
    misses.push_back(swapped);
    return misses;
}

bool sameIdentifier(const ULO_GUID& a, const ULO_GUID& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// An identifier the object must answer, and the pointer it must answer with.
struct Answer {
    ULO_GUID id;
    // Compared as a bare address. For the plug-in's discovery identifier it belongs to another
    // object than the one asked.
    const void* pointer;
};

// Every answer adds one reference to the object's count (the plug-in shares its count with
// its discovery manager), and every other identifier, near misses included, is refused.
void expectAnswersExactly(ulopl::PluginInterface* object, const std::vector<Answer>& answers,
                          const char* what) {
    // Objects arrive with different counts, so the checks are relative to this one. In a
    // CameraChain the discovery manager reports 3: a successful query must make it 4, and the
    // release brings back 3.
    const unsigned int count = countOf(object);
    for (const Answer& answer : answers) {
        EXPECT_EQ(object->queryInterface(answer.id), answer.pointer) << what;
        EXPECT_EQ(countOf(object), count + 1) << what << ": a successful query adds a reference";
        // Released through the object asked, even when the answer was another pointer; this works
        // because such a pair shares one count.
        EXPECT_EQ(object->releaseRef(), count) << what;
    }
    for (const ULO_GUID& id : allIdentifiers()) {
        const bool isAnswered = std::any_of(answers.begin(), answers.end(), [&](const Answer& a) {
            return sameIdentifier(a.id, id);
        });
        // Identifiers the object does answer were checked above, and asking again here would leave
        // an extra reference.
        if (!isAnswered) {
            EXPECT_EQ(object->queryInterface(id), nullptr)
                << what << ": foreign identifier answered";
        }
        // Runs for answered identifiers as well, where a loose comparison is most likely to show.
        // Eleven identifiers with four misses each make 44 queries.
        for (const ULO_GUID& miss : nearMisses(id)) {
            EXPECT_EQ(object->queryInterface(miss), nullptr) << what << ": near miss answered";
        }
    }
    EXPECT_EQ(countOf(object), count) << what << ": refused queries change no count";
}

TEST_F(PluginAbi, EachObjectAnswersItsOwnIdentifiersOnly) {
    CameraChain chain(m_library);
    // The discovery manager must refuse IID_Plugin although it shares the plug-in's count: the way
    // leads from the plug-in to it, not back.
    expectAnswersExactly(chain.discovery,
                         {{ulocip::IID_CameraDiscoveryManager, chain.discovery},
                          {ulopl::IID_PluginInterface, chain.discovery}},
                         "discovery manager");
    // The three camera manager versions answer with the same address, so a host may ask for any of
    // them and get the same object.
    expectAnswersExactly(chain.camera,
                         {{ulopl::IID_PluginInterface, chain.camera},
                          {ulocip::IID_BaseCameraManager, chain.camera},
                          {ulocip::IID_BaseCameraManager2, chain.camera},
                          {ulocip::IID_BaseCameraManager3, chain.camera}},
                         "camera manager");
    expectAnswersExactly(chain.encoder,
                         {{ulocip::IID_CameraMediaEncoder, chain.encoder},
                          {ulocip::IID_CameraMediaEncoder2, chain.encoder},
                          {ulopl::IID_PluginInterface, chain.encoder}},
                         "encoder");
}

TEST_F(PluginAbi, PluginAnswersItselfAndHandsOutItsDiscoveryManager) {
    CameraChain chain(m_library);
    // Compares with the pointer the chain already holds, so asking again must give the same
    // discovery manager and not a new one.
    expectAnswersExactly(chain.plugin,
                         {{ulopl::IID_PluginInterface, chain.plugin},
                          {ulopl::IID_Plugin, chain.plugin},
                          {ulocip::IID_CameraDiscoveryManager, chain.discovery}},
                         "plug-in");
}

// --- Resource bundle ---------------------------------------------------------------

QByteArray resource(const char* path) {
    // A resource that is missing or cannot be opened gives an empty array, which then fails the
    // size checks of the callers.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// PNG stores its numbers this way: 00 00 01 00 is 256. The bytes are read as unsigned to avoid
// sign extension, and the first is widened before its shift because 24 places could reach the sign
// bit of an int. The caller makes sure four bytes exist at the position.
std::uint32_t bigEndian32(const QByteArray& bytes, int at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Reads one to four bytes, starting from the highest: 28 00 gives 0, then 0x28, which is 40. The
// caller checks the range.
std::uint32_t littleEndian(const QByteArray& bytes, int at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Eight bytes and the string's terminator, which is why the comparison below names its length.
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

void expectPngOfSize(const QByteArray& png, std::uint32_t size) {
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // The fatal check keeps the reads below inside the array.
    ASSERT_GE(png.size(), 33);
    EXPECT_EQ(std::memcmp(png.constData(), kPngSignature, 8), 0);
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    // Width and height are the first two fields of the chunk's data, which begins at byte 16.
    EXPECT_EQ(bigEndian32(png, 16), size);
    EXPECT_EQ(bigEndian32(png, 20), size);
}

void expectIconWithFiveSizes(const QByteArray& ico, const char* what) {
    SCOPED_TRACE(what);
    // A header of 6 bytes and five directory entries of 16 make 86 bytes, as far as the loop reads
    // before it follows an offset.
    ASSERT_GE(ico.size(), 6 + 5 * 16);
    EXPECT_EQ(littleEndian(ico, 0, 2), 0u);
    EXPECT_EQ(littleEndian(ico, 2, 2), 1u) << "type 1 is an icon";
    ASSERT_EQ(littleEndian(ico, 4, 2), 5u);
    std::multiset<std::uint32_t> sizes;
    for (int entry = 0; entry < 5; ++entry) {
        const int at = 6 + entry * 16;
        // One byte cannot hold 256, so an icon entry stores that size as 0.
        const std::uint32_t width = littleEndian(ico, at, 1) ? littleEndian(ico, at, 1) : 256;
        const std::uint32_t height =
            littleEndian(ico, at + 1, 1) ? littleEndian(ico, at + 1, 1) : 256;
        EXPECT_EQ(width, height);
        EXPECT_EQ(littleEndian(ico, at + 6, 2), 32u) << "bits per pixel of the " << width;
        const std::uint32_t length = littleEndian(ico, at + 8, 4);
        const std::uint32_t offset = littleEndian(ico, at + 12, 4);
        // Added in 64 bits, because a large offset and length could wrap around in 32 bits and
        // pass. It has to hold before the image is cut out.
        ASSERT_LE(std::uint64_t(offset) + length, std::uint64_t(ico.size()));
        const QByteArray image = ico.mid(static_cast<int>(offset), static_cast<int>(length));
        // An icon may hold each image as a whole PNG or as a bitmap without its file header, and
        // both forms are accepted.
        if (image.startsWith(kPngSignature)) {
            expectPngOfSize(image, width);
        } else {
            ASSERT_GE(image.size(), 40);
            EXPECT_EQ(littleEndian(image, 0, 4), 40u) << "a BITMAPINFOHEADER";
            EXPECT_EQ(littleEndian(image, 4, 4), width);
            // The header counts the rows of the colour image and of the mask below it, so an icon
            // of 48 declares 96.
            EXPECT_EQ(littleEndian(image, 8, 4), 2 * width) << "colour and mask";
            EXPECT_EQ(littleEndian(image, 14, 2), 32u);
        }
        sizes.insert(width);
    }
    // The order in the file does not matter, but a multiset still notices a size that occurs twice
    // in place of another.
    EXPECT_EQ(sizes, (std::multiset<std::uint32_t>{16, 24, 32, 48, 256}));
}

TEST(PluginResources, BundleIsVisibleWhileTheLibraryIsLoaded) {
    LoadedPlugin library;
    ASSERT_TRUE(library.loaded()) << ::dlerror();
    // Paths starting with ":/" are looked up in Qt's registry for the whole process, so RTLD_LOCAL
    // does not hide the bundle from the test.
    expectPngOfSize(resource(":/logo.png"), 256);
    expectIconWithFiveSizes(resource(":/videowall.ico"), "videowall.ico");
    expectIconWithFiveSizes(resource(":/favicon.ico"), "favicon.ico");

    library.unload();
    // RTLD_NOLOAD gives a handle only if the library is still in memory. That handle counts as
    // another reference and has to be closed too.
    if (void* stillLoaded = ::dlopen(test_support::pluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(stillLoaded);
        GTEST_SKIP() << "the library stayed loaded after dlclose";
    }
    // Qt keeps pointers to the bundle's data, not a copy, so an entry left behind would point into
    // unmapped memory.
    EXPECT_FALSE(QFile::exists(":/logo.png")) << "the bundle is unregistered on unload";
}

// --- The library file --------------------------------------------------------------

std::string commandOutput(const std::vector<std::string>& argv) {
    std::string output;
    // A failed command marks the test as failed but does not end it; the caller still gets
    // whatever was printed.
    EXPECT_EQ(test_support::runCommand(argv, &output), 0) << argv[0];
    return output;
}

TEST(PluginLibrary, ExportsTheEntryPointOnly) {
    // Prints one bare name per line for the dynamic symbols the library defines, leaving out those
    // it imports. Comparing the whole output makes any additional export fail.
    const std::string symbols = commandOutput(
        {"nm", "-D", "--defined-only", "--format=just-symbols", test_support::pluginPath()});
    EXPECT_EQ(symbols, "createULOPluginInstance\n");
}

// The receive path is the plug-in's own: of the host's libraries it needs the two that
// hold the ADTS codec, the ring allocator, the I/O-context disposal and the logging.
TEST(PluginLibrary, FindsTheHostLibrariesBesideItself) {
    const std::string dynamic = commandOutput({"readelf", "-d", test_support::pluginPath()});
    // $ORIGIN stands for the directory of the plug-in file itself. The brackets are part of the
    // search text, so a run path with a further directory does not match.
    EXPECT_NE(dynamic.find("Library runpath: [$ORIGIN]"), std::string::npos) << dynamic;
    for (const char* library : {"libcommon.so", "libulo_utils.so"}) {
        EXPECT_NE(dynamic.find(std::string("Shared library: [") + library + "]"), std::string::npos)
            << library;
    }
    // The dynamic section lists direct dependencies only, so this says nothing about what the
    // other two libraries load.
    EXPECT_EQ(dynamic.find("Shared library: [libulo_network.so]"), std::string::npos) << dynamic;
}

// A temporary install prefix, removed with everything in it.
class TemporaryPrefix {
public:
    TemporaryPrefix() {
        std::string pattern = std::filesystem::temp_directory_path() / "gmp-install-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable string. On failure
        // m_path stays empty, which the test checks before it installs anything.
        if (::mkdtemp(&pattern[0])) {
            m_path = pattern;
        }
    }
    ~TemporaryPrefix() {
        if (!m_path.empty()) {
            // With an error code remove_all reports file system errors without throwing, which a
            // destructor must not do.
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    // A copy would delete the directory while the other object still used it.
    TemporaryPrefix(const TemporaryPrefix&) = delete;
    TemporaryPrefix& operator=(const TemporaryPrefix&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Searches all levels and returns the full path of the first match, or an empty string if there is
// none.
std::string findFile(const std::string& directory, const std::string& name) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.path().filename() == name) {
            return entry.path();
        }
    }
    return {};
}

// Where the dynamic linker took each library of the handle's process from, by file name.
std::string loadedFrom(void* handle, const std::string& fileName) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
        return {};
    }
    // The handle's entry can stand anywhere in the list of loaded objects, so the search first
    // goes back to the head. Otherwise libraries loaded before the plug-in would be missed.
    while (map && map->l_prev) {
        map = map->l_prev;
    }
    for (; map; map = map->l_next) {
        const std::filesystem::path path(map->l_name);
        // An entry with an empty path has an empty file name and is passed over.
        if (path.filename() == fileName) {
            return path.parent_path();
        }
    }
    return {};
}

// The installed plug-in must find the installed host libraries through its own run path,
// with nothing of the build tree in sight.
TEST(PluginLibrary, InstalledTreeLoadsWithItsOwnHostLibraries) {
    // The linker reuses a library that is already loaded under the same name. The installed
    // plug-in would then get that copy, and the directories compared below would not be those of
    // the installed tree.
    if (void* loaded = ::dlopen("libcommon.so", RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(loaded);
        GTEST_SKIP() << "host libraries already loaded in this process; run this test alone";
    }
    TemporaryPrefix prefix;
    ASSERT_FALSE(prefix.path().empty());
    commandOutput({"cmake", "--install", test_support::binaryDir(), "--prefix", prefix.path()});
    // Searched for, so the test does not depend on the subdirectory the install rules choose.
    const std::string plugin = findFile(prefix.path(), "libgeneric_multicast_plugin.so");
    ASSERT_FALSE(plugin.empty()) << "nothing installed under " << prefix.path();

    // LoadedPlugin always opens test_support::pluginPath(), so the installed copy is opened by
    // hand and must be closed by hand at the end.
    void* handle = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    const std::string libraryDirectory = std::filesystem::path(plugin).parent_path();
    // Both libraries must come from the plug-in's own directory, which is where its run path
    // points.
    for (const char* library : {"libcommon.so", "libulo_utils.so"}) {
        EXPECT_EQ(loadedFrom(handle, library), libraryDirectory) << library;
    }
    auto create = reinterpret_cast<CreateULOPluginInstanceFunction>(
        ::dlsym(handle, kCreatePluginInstanceSymbol));
    ASSERT_NE(create, nullptr);
    ulopl::PluginInterface* object = create();
    auto* discovery =
        query<ulocip::CameraDiscoveryManager>(object, ulocip::IID_CameraDiscoveryManager);
    ASSERT_NE(discovery, nullptr);
    // Takes the loaded copy through one real call: the last part of the address comes back as the
    // model name.
    const ulocip::CameraInfo info = acceptedCamera(discovery, "udp://239.1.1.1:5000/installed");
    EXPECT_STREQ(info.modelName, "installed");
    // Both references go before dlclose, since the code that destroys the object is in the
    // library. The count falls from 2 to 1 and then to 0.
    discovery->releaseRef();
    EXPECT_EQ(object->releaseRef(), 0u);
    ::dlclose(handle);
}

}  // namespace
