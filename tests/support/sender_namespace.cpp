/*
 * Lays veth paths between the test's namespace and a peer one, either each with its own far
 * address or all joined to one bridge. The constructor fixes which, and addPath then configures
 * the near end from this thread and the far end through the peer's thread.
 */
#include "sender_namespace.h"

#include <gtest/gtest.h>

namespace test_support {

SenderNamespace::SenderNamespace(const std::string& bridgeAddress)
    : m_bridged(!bridgeAddress.empty()) {
    m_made =
        m_peer.ready() &&
        (!m_bridged || m_peer.runNetworkCommands(
                           {{"ip", "link", "add", kBridge, "type", "bridge", "mcast_snooping", "0"},
                            {"ip", "addr", "add", bridgeAddress, "dev", kBridge},
                            {"ip", "link", "set", kBridge, "up"}}));
}

SenderNamespace::~SenderNamespace() {
    // Holds just the pairs that were created; deleting the near end takes the far one along.
    for (const std::string& here : m_pairs) {
        runNetworkCommand({"ip", "link", "del", here});
    }
}

bool SenderNamespace::addPath(const std::string& name, const std::string& address,
                              const std::string& farAddress) {
    // True on a mismatch: bridged with a far address (true == true), or apart without one (false
    // == false).
    if (m_bridged == !farAddress.empty()) {
        ADD_FAILURE() << "path " << name
                      << (m_bridged ? ": a bridged path takes no far address"
                                    : ": a path apart needs a far address");
        return false;
    }
    const std::string here = name + "0";
    const std::string there = name + "1";
    if (!runNetworkCommand({"ip", "link", "add", here, "type", "veth", "peer", "name", there,
                            "netns", m_peer.id()})) {
        return false;
    }
    // Recorded before the ends are configured, so that a path failing halfway is still deleted.
    m_pairs.push_back(here);
    const std::vector<std::vector<std::string>> farEnd =
        m_bridged
            ? std::vector<std::vector<std::string>>{{"ip", "link", "set", there, "master", kBridge},
                                                    {"ip", "link", "set", there, "up"}}
            : std::vector<std::vector<std::string>>{{"ip", "addr", "add", farAddress, "dev", there},
                                                    {"ip", "link", "set", there, "up"}};
    // The filter is set before the link goes up, so no datagram arrives under the old setting. The
    // far end is configured only if this end succeeded.
    return runNetworkCommands(
               {{"ip", "addr", "add", address, "dev", here},
                {"sh", "-c", "echo 0 > /proc/sys/net/ipv4/conf/" + here + "/rp_filter"},
                {"ip", "link", "set", here, "up"}}) &&
           m_peer.runNetworkCommands(farEnd);
}

}  // namespace test_support
