#pragma once

#include <string>
#include <vector>

#include "network_setup.h"

namespace test_support {

// A sender's side of several paths into this namespace: a namespace of its own (see
// PeerNamespace, whose thread the sender's sockets and processes are made on), joined to
// this one by a veth pair per path, "<name>0" here and "<name>1" there. Apart, each path's
// far end holds an address of its own network, as a server's NICs on two networks; bridged,
// the far ends are ports of a bridge br0 that holds the sender's address, one segment as
// two NICs of a server on one network, the bridge flooding each datagram to every path (no
// snooping). The reverse-path filter is off on the ends here, so that datagrams from a
// sender whose route back leaves by another path are kept (with net.ipv4.conf.all's off too).
// The pairs go with it, at once, not whenever the kernel ends the sender's namespace.
// Threads: made, given paths and destroyed on one thread; peer() as PeerNamespace says.
class SenderNamespace {
public:
    // The bridge's name in the sender's namespace: the interface a sender sends through.
    static constexpr char kBridge[] = "br0";

    // Paths apart when bridgeAddress is empty; else bridged, the bridge holding that address
    // (with its prefix length, as every address here).
    explicit SenderNamespace(const std::string& bridgeAddress = {});
    ~SenderNamespace();
    SenderNamespace(const SenderNamespace&) = delete;
    SenderNamespace& operator=(const SenderNamespace&) = delete;

    bool made() const { return m_made; }
    // A path, up at both ends: <name>0 here holds the address; apart, <name>1 there holds
    // farAddress, which a bridged path must not be given.
    bool addPath(const std::string& name, const std::string& address,
                 const std::string& farAddress = {});

    PeerNamespace& peer() { return m_peer; }

private:
    PeerNamespace m_peer;
    const bool m_bridged;
    bool m_made = false;
    std::vector<std::string> m_pairs;  // by their ends here
};

}  // namespace test_support
