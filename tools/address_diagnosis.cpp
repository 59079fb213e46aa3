/*
 * Explains in words why a camera address is refused, and warns about accepted ones that may bring
 * no data. Both functions parse the address in the same way and sort its host into one of the
 * HostKind values.
 */
#include "address_diagnosis.h"

#include <arpa/inet.h>

#include <QUrl>

namespace {

enum class HostKind { NotAnAddress, Ipv4Unicast, Ipv4Multicast, Ipv6Unicast, Ipv6Multicast };

// inet_pton accepts numeric addresses only, so a host name or a shortened form such as 239.1 ends
// as NotAnAddress.
HostKind classifyHost(const std::string& host) {
    in_addr ipv4{};
    if (::inet_pton(AF_INET, host.c_str(), &ipv4) == 1) {
        const unsigned firstByte = ntohl(ipv4.s_addr) >> 24;
        return firstByte >= 224 && firstByte <= 239 ? HostKind::Ipv4Multicast
                                                    : HostKind::Ipv4Unicast;
    }
    in6_addr ipv6{};
    if (::inet_pton(AF_INET6, host.c_str(), &ipv6) == 1) {
        return ipv6.s6_addr[0] == 0xff ? HostKind::Ipv6Multicast : HostKind::Ipv6Unicast;
    }
    return HostKind::NotAnAddress;
}

QUrl parse(const std::string& url) {
    return QUrl(QString::fromUtf8(url.c_str()), QUrl::TolerantMode);
}

}  // namespace

// The checks run from the outside in, and the first that fails gives the answer. Later ones rely
// on earlier ones: the host is only looked at once the URL is valid and its scheme is udp.
std::string explainRefusedAddress(const std::string& url) {
    const QUrl parsed = parse(url);
    if (url.empty()) {
        return "the address is empty";
    }
    if (!parsed.isValid()) {
        return "not a valid URL (" + parsed.errorString().toStdString() + ")";
    }
    const std::string scheme = parsed.scheme().toLower().toStdString();
    if (scheme != "udp") {
        return "not a udp:// address" +
               (scheme.empty() ? std::string(" (no scheme)") : " (scheme \"" + scheme + "\")");
    }
    const std::string host = parsed.host().toStdString();
    if (host.empty()) {
        return "the address has no host; give a multicast group, e.g. udp://239.1.1.1:5000";
    }
    switch (classifyHost(host)) {
        case HostKind::NotAnAddress:
            return "host \"" + host +
                   "\" is not an IP address (names are not resolved; give the group as "
                   "digits, e.g. 239.1.1.1)";
        case HostKind::Ipv4Unicast:
        case HostKind::Ipv6Unicast:
            return "host " + host +
                   " is not a multicast group (IPv4 groups are 224.0.0.0 to 239.255.255.255)";
        // Both kinds of group pass, and the empty text returned below means that nothing was found
        // wrong.
        case HostKind::Ipv4Multicast:
        case HostKind::Ipv6Multicast:
            break;
    }
    return {};
}

std::vector<std::string> addressWarnings(const std::string& url) {
    std::vector<std::string> warnings;
    const QUrl parsed = parse(url);
    if (classifyHost(parsed.host().toStdString()) == HostKind::Ipv6Multicast) {
        warnings.push_back(
            "IPv6 groups are accepted as cameras but only IPv4 groups can be "
            "received");
    }
    // QUrl gives -1 when the address names no port.
    if (parsed.port() == -1) {
        warnings.push_back("no port given: listening on port 65535");
    }
    return warnings;
}
