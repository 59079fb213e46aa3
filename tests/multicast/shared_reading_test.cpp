// The plug-in and plugin-host read a camera address and join its group one way: every
// query row through the plug-in (its discovery manager and its receive device) and through
// plugin-host (its diagnosis and its datagram counter), which must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QUrl>

#include "camera_address.h"
#include "generic_multicast_io_device.h"
#include "generic_multicast_plugin.h"
#include "network/address_diagnosis.h"
#include "network/datagram_counter.h"
#include "network_namespace.h"
#include "network_setup.h"
#include "plugin_api.h"

namespace {

// Each row's query is appended to one fixed camera address, which is then judged by the plug-in's
// address check, plugin-host's refusal text, the receive device and the datagram counter. The
// fixture puts a second address on lo and obtains the plug-in before the test body runs. Refused
// rows stop after the verdicts, while taken rows go on to compare the joined interfaces.
constexpr char kCamera[] = "udp://239.1.1.1:5000/cam";
// lo's second address for the duration of the test.
constexpr char kSecondAddress[] = "10.9.0.1";

struct QueryRow {
    const char* name;
    const char* query;
    bool taken;
    bool joined;  // of a taken row: whether any interface is joined
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the query instead of the
// struct's raw bytes.
void PrintTo(const QueryRow& row, std::ostream* out) {
    *out << "?" << row.query;
}

class SharedReading : public testing::TestWithParam<QueryRow> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK_NAMESPACE();
        m_secondAddress.emplace(std::string(kSecondAddress) + "/24");
        // A failed assertion returns from SetUp with both pointers still null. GoogleTest runs
        // TearDown even then, hence its null checks.
        ASSERT_TRUE(m_secondAddress->added());
        m_plugin = createULOPluginInstance();
        m_discovery = static_cast<ulocip::CameraDiscoveryManager*>(
            m_plugin->queryInterface(ulocip::IID_CameraDiscoveryManager));
        ASSERT_NE(m_discovery, nullptr);
    }
    void TearDown() override {
        if (m_discovery) {
            m_discovery->releaseRef();
        }
        if (m_plugin) {
            m_plugin->releaseRef();
        }
    }

    bool pluginAccepts(const std::string& address) {
        ulocip::CameraInfo camera{};
        // Only a return of exactly 1 counts as acceptance; the camera details are discarded.
        return m_discovery->checkHostAddress(&camera, address.c_str(), "", "") == 1;
    }

private:
    // Optional because the address may only be added once SetUp has dealt with the namespace, not
    // when the fixture is constructed.
    std::optional<test_support::ExtraAddress> m_secondAddress;
    ulopl::PluginInterface* m_plugin = nullptr;
    ulocip::CameraDiscoveryManager* m_discovery = nullptr;
};

TEST_P(SharedReading, PluginAndPluginHostAgree) {
    const QueryRow& row = GetParam();
    const std::string address = std::string(kCamera) + "?" + row.query;
    const QUrl url(QString::fromStdString(address), QUrl::TolerantMode);

    const std::string refusal = plugin_host::explainRefusedAddress(address);
    EXPECT_EQ(pluginAccepts(address), row.taken) << refusal;
    EXPECT_EQ(refusal.empty(), row.taken) << refusal;

    GenericMulticastIoDevice device(url);
    // Taking an address is not enough to open: AddressNoInterfaceHolds is taken but joins nothing,
    // so true && false expects open to fail.
    EXPECT_EQ(device.open(QIODevice::ReadOnly), row.taken && row.joined);
    if (!row.taken) {
        return;
    }
    const multicast::CameraAddressReading reading = multicast::readCameraAddress(url);
    // Must be fatal, since the counter below dereferences the optional.
    ASSERT_TRUE(reading.address.has_value());
    const plugin_host::DatagramCounter counter(*reading.address);
    EXPECT_EQ(counter.setupError().empty(), row.joined) << counter.setupError();
    EXPECT_EQ(counter.joinedInterfaces(), device.joinedInterfaces());
    // Without this, two empty lists would pass as agreement on a row that should join.
    EXPECT_EQ(device.joinedInterfaces().empty(), !row.joined);
}

// The lambda turns each row's name into the test's suffix, so names must be unique and use only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Queries, SharedReading,
    testing::Values(QueryRow{"NoQuery", "", true, true},
                    QueryRow{"IgnoredKeys", "ttl=4&pkt_size=1316", true, true},
                    QueryRow{"Sources", "sources=127.0.0.1,10.0.0.5", true, true},
                    QueryRow{"Blocked", "block=10.0.0.7", true, true},
                    QueryRow{"LocalAddress", "localaddr=127.0.0.1", true, true},
                    // Any address of an interface names it, its second one too.
                    QueryRow{"SecondAddressOfAnInterface", "localaddr=10.9.0.1", true, true},
                    QueryRow{"AddressNoInterfaceHolds", "localaddr=10.99.0.1", true, false},
                    QueryRow{"Malformed", "sources=10.1", false, false},
                    QueryRow{"Repeated", "block=10.0.0.5&block=10.0.0.6", false, false},
                    QueryRow{"OtherLetterCase", "LocalAddr=127.0.0.1", false, false},
                    QueryRow{"SourcesAndBlock", "sources=10.0.0.5&block=10.0.0.6", false, false}),
    [](const testing::TestParamInfo<QueryRow>& info) { return std::string(info.param.name); });

}  // namespace
