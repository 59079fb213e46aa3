#include "network/address_diagnosis.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include <QStringList>
#include <QUrl>

#include "multicast_url_keys.h"

namespace plugin_host {

namespace {

enum class HostKind { NotAnAddress, Ipv4Unicast, Ipv4Multicast, Ipv6Unicast, Ipv6Multicast };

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

constexpr char kPairSeparator = '&';
constexpr char kKeyValueSeparator = '=';
constexpr char kListSeparator = ',';

// The pairs in Qt's pretty form, which keeps control bytes and encoded separators
// encoded: safe to show, and split where the plug-in splits. The keys that the plug-in
// reads are plain letters, which the pretty form always shows decoded.
std::vector<QueryKey> queryKeysOf(const QUrl& url) {
    std::vector<QueryKey> keys;
    for (const QString& pair : url.query().split(kPairSeparator, Qt::SkipEmptyParts)) {
        const int separator = pair.indexOf(kKeyValueSeparator);
        QueryKey key;
        key.key = (separator < 0 ? pair : pair.left(separator)).toStdString();
        key.value = separator < 0 ? std::string() : pair.mid(separator + 1).toStdString();
        key.used =
            std::any_of(std::begin(ulocip::kMulticastUrlKeys), std::end(ulocip::kMulticastUrlKeys),
                        [&](const char* usedKey) { return key.key == usedKey; });
        keys.push_back(std::move(key));
    }
    return keys;
}

// The used key that this key is written for, in any letter case; null for other keys.
const char* usedKeyMeant(const std::string& key) {
    for (const char* usedKey : ulocip::kMulticastUrlKeys) {
        if (::strcasecmp(key.c_str(), usedKey) == 0) {
            return usedKey;
        }
    }
    return nullptr;
}

// An address that a sender or an interface can have, in the strict dotted form.
bool isHostAddress(const QString& prettyText) {
    const QByteArray text = QByteArray::fromPercentEncoding(prettyText.toUtf8());
    return !text.contains('\0') && classifyHost(text.toStdString()) == HostKind::Ipv4Unicast &&
           text != "0.0.0.0" && text != "255.255.255.255";
}

std::string explainValue(const QueryKey& key) {
    const bool isList = key.key != ulocip::kLocalAddressKey;
    const QString value = QString::fromStdString(key.value);
    for (const QString& element : isList ? value.split(kListSeparator) : QStringList{value}) {
        if (isHostAddress(element)) {
            continue;
        }
        const std::string expected =
            isList ? "IPv4 addresses of senders separated by commas, e.g. " + key.key +
                         "=10.0.0.5,10.0.0.6"
                   : "one IPv4 address of this machine, e.g. localaddr=192.168.1.20";
        return "query key \"" + key.key + "\" takes " + expected +
               " (names are not resolved; no spaces, no empty value): \"" + element.toStdString() +
               "\" is not one";
    }
    return {};
}

std::string explainRefusedQuery(const QUrl& url) {
    std::vector<std::string> seen;
    for (const QueryKey& key : queryKeysOf(url)) {
        const char* usedKey = usedKeyMeant(key.key);
        if (!usedKey) {
            continue;
        }
        if (!key.used) {
            return "query key \"" + key.key + "\" is read only as \"" + usedKey + "\"";
        }
        if (std::find(seen.begin(), seen.end(), key.key) != seen.end()) {
            return "query key \"" + key.key + "\" is given more than once";
        }
        seen.push_back(key.key);
        const std::string valueProblem = explainValue(key);
        if (!valueProblem.empty()) {
            return valueProblem;
        }
    }
    const auto isSeen = [&](const char* key) {
        return std::find(seen.begin(), seen.end(), key) != seen.end();
    };
    if (isSeen(ulocip::kSourcesKey) && isSeen(ulocip::kBlockKey)) {
        return "query keys \"sources\" and \"block\" exclude each other: name the senders to "
               "receive from, or those to block";
    }
    return {};
}

const char* effectOf(const QueryKey& key) {
    if (!key.used) {
        return "ignored by the plug-in";
    }
    if (key.key == ulocip::kSourcesKey) {
        return "used: receive only from these senders";
    }
    if (key.key == ulocip::kBlockKey) {
        return "used: receive from every sender but these";
    }
    return "used: join the group only on the interface holding this address";
}

// The host as the address spells it, before URL parsing gives it its canonical form:
// between "//" and the path, less the user part and the port.
std::string writtenHost(const std::string& url) {
    const std::size_t start = url.find("//");
    if (start == std::string::npos) {
        return {};
    }
    std::string authority = url.substr(start + 2, url.find_first_of("/?#", start + 2) - start - 2);
    authority.erase(0, authority.rfind('@') + 1);
    return authority.substr(0, authority.rfind(':'));
}

}  // namespace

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
        case HostKind::Ipv4Multicast:
        case HostKind::Ipv6Multicast:
            break;
    }
    return explainRefusedQuery(parsed);
}

std::vector<QueryKey> queryKeysOf(const std::string& url) {
    return queryKeysOf(parse(url));
}

std::string queryKeysAsText(const std::vector<QueryKey>& keys) {
    if (keys.empty()) {
        return {};
    }
    const auto written = [](const QueryKey& key) {
        return key.value.empty() ? key.key : key.key + kKeyValueSeparator + key.value;
    };
    std::size_t width = 0;
    for (const QueryKey& key : keys) {
        width = std::max(width, written(key).size());
    }
    std::string text = "Address query\n";
    for (const QueryKey& key : keys) {
        std::string pair = written(key);
        pair.resize(width, ' ');
        text += "  " + pair + "  " + effectOf(key) + "\n";
    }
    return text;
}

ReceiveEndpoint receiveEndpointOf(const std::string& url) {
    const QUrl parsed = parse(url);
    // No port is -1, which the plug-in's 16 bits make 65535.
    return {parsed.host(QUrl::FullyDecoded).toStdString(),
            static_cast<std::uint16_t>(parsed.port())};
}

std::vector<std::string> addressWarnings(const std::string& url) {
    std::vector<std::string> warnings;
    const QUrl parsed = parse(url);
    const std::string host = parsed.host().toStdString();
    if (classifyHost(host) == HostKind::Ipv6Multicast) {
        warnings.push_back(
            "IPv6 groups are accepted as cameras but only IPv4 groups can be "
            "received");
    }
    const std::string written = writtenHost(url);
    if (classifyHost(host) == HostKind::Ipv4Multicast && written != host) {
        warnings.push_back("group \"" + written + "\" is a shorthand for " + host +
                           ", which is the group received; write all four numbers");
    }
    if (parsed.port() == -1) {
        warnings.push_back("no port given: listening on port 65535");
    }
    if (parsed.port() == 0) {
        warnings.push_back(
            "port 0 given: the system picks the port to listen on, and no camera sends to it");
    }
    for (const QueryKey& key : queryKeysOf(parsed)) {
        if (!key.used) {
            warnings.push_back("query key \"" + key.key + "\" is ignored by the plug-in");
        }
    }
    return warnings;
}

}  // namespace plugin_host
