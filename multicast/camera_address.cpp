#include "camera_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include "ip_address.h"
#include "multicast_url_keys.h"
#include "query_key_spelling.h"

namespace multicast {

namespace {

constexpr char kAcceptedScheme[] = "udp";
constexpr char kPairSeparator = '&';
constexpr char kKeyValueSeparator = '=';
constexpr char kListSeparator = ',';

struct QueryItem {
    QString key;
    QByteArray encodedValue;  // still percent-encoded, so that encoded commas stay apart
};

QList<QueryItem> queryItemsOf(const QUrl& url) {
    QList<QueryItem> items;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& pair : query.split(kPairSeparator)) {
        if (pair.isEmpty()) {
            continue;
        }
        const int separator = pair.indexOf(kKeyValueSeparator);
        const QByteArray encodedKey = separator < 0 ? pair : pair.left(separator);
        const QByteArray encodedValue = separator < 0 ? QByteArray() : pair.mid(separator + 1);
        items.append({QUrl::fromPercentEncoding(encodedKey), encodedValue});
    }
    return items;
}

// Only the strict forms of inet_pton, of the group's family: QHostAddress would also take
// "10.1", "010.0.0.1" (octal) or " 10.0.0.1", none of which an operator should have to
// guess the meaning of, and a zone ("fe80::1%eth0"), which names no sender.
std::optional<QHostAddress> parseAddress(const QByteArray& encoded, int family) {
    const QByteArray text = QByteArray::fromPercentEncoding(encoded);
    // inet_pton would stop at an encoded NUL and read what precedes it as the address.
    if (text.contains('\0')) {
        return std::nullopt;
    }
    if (family == AF_INET6) {
        in6_addr address{};
        if (::inet_pton(AF_INET6, text.constData(), &address) != 1) {
            return std::nullopt;
        }
        return QHostAddress(address.s6_addr);
    }
    in_addr address{};
    if (::inet_pton(AF_INET, text.constData(), &address) != 1) {
        return std::nullopt;
    }
    return QHostAddress(ntohl(address.s_addr));
}

// No sender has such an address and no interface holds one.
bool isUnicastHostAddress(const QHostAddress& address) {
    return address != QHostAddress(QHostAddress::AnyIPv4) &&
           address != QHostAddress(QHostAddress::AnyIPv6) &&
           address != QHostAddress(QHostAddress::Broadcast) && !address.isMulticast();
}

int otherFamily(int family) {
    return family == AF_INET6 ? AF_INET : AF_INET6;
}

const char* familyName(int family) {
    return family == AF_INET6 ? "IPv6" : "IPv4";
}

std::string quoted(const QString& text) {
    return "\"" + text.toStdString() + "\"";
}

// The operator's element as it stands in the address: encoded, so safe to show.
std::string quoted(const QByteArray& encoded) {
    return "\"" + encoded.toStdString() + "\"";
}

std::string malformedValue(const char* key, const QByteArray& element, int family) {
    const bool isList = key != std::string(ulocip::kLocalAddressKey);
    const bool ipv6 = family == AF_INET6;
    const std::string expected =
        isList
            ? std::string(familyName(family)) + " addresses of senders separated by commas, e.g. " +
                  key + (ipv6 ? "=2001:db8::5,2001:db8::6" : "=10.0.0.5,10.0.0.6")
            : std::string("one ") + familyName(family) +
                  " address of this machine, e.g. localaddr=" +
                  (ipv6 ? "2001:db8::20" : "192.168.1.20");
    return std::string("query key \"") + key + "\" takes " + expected +
           " (names are not resolved; no spaces, no empty value): " + quoted(element) +
           " is not one";
}

// An address of the group's family that a sender or an interface can have; the refusal
// when the element is none.
std::string readAddress(const char* key, const QByteArray& element, int family,
                        QHostAddress* address) {
    const std::optional<QHostAddress> parsed = parseAddress(element, family);
    if (parsed && isUnicastHostAddress(*parsed)) {
        *address = *parsed;
        return {};
    }
    if (parseAddress(element, otherFamily(family))) {
        return std::string("query key \"") + key + "\" names an " +
               familyName(otherFamily(family)) + " address, " + quoted(element) + ", for an " +
               familyName(family) + " group";
    }
    return malformedValue(key, element, family);
}

// Reads a list of addresses; the refusal when an element is malformed.
std::string readAddressList(const char* key, const QByteArray& value, int family,
                            QList<QHostAddress>* list) {
    for (const QByteArray& element : value.split(kListSeparator)) {
        QHostAddress address;
        const std::string refusal = readAddress(key, element, family, &address);
        if (!refusal.empty()) {
            return refusal;
        }
        if (!list->contains(address)) {
            list->append(address);
        }
    }
    return {};
}

constexpr unsigned kHighestProgram = 65535;

std::string readProgram(const QByteArray& value, MulticastUrlOptions* options) {
    const QByteArray text = QByteArray::fromPercentEncoding(value);
    const bool digitsOnly = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    bool converted = false;
    const unsigned program = digitsOnly ? text.toUInt(&converted) : 0;
    if (!converted || program == 0 || program > kHighestProgram) {
        return std::string("query key \"") + ulocip::kProgramKey +
               "\" takes the number of one program of the transport stream, 1 to " +
               std::to_string(kHighestProgram) + ", e.g. " + ulocip::kProgramKey +
               "=2: " + quoted(value) + " is not one";
    }
    options->program = program;
    return {};
}

std::string readValue(const char* key, const QByteArray& value, int family,
                      MulticastUrlOptions* options) {
    if (key == std::string(ulocip::kProgramKey)) {
        return readProgram(value, options);
    }
    if (key == std::string(ulocip::kSourcesKey)) {
        return readAddressList(key, value, family, &options->sources);
    }
    if (key == std::string(ulocip::kBlockKey)) {
        return readAddressList(key, value, family, &options->blocked);
    }
    return readAddress(key, value, family, &options->localAddress);
}

// Why a key that is not read as the writer meant is refused; empty for a key that is.
std::string refusedKey(const QString& key) {
    switch (queryKeyRole(key)) {
        case QueryKeyRole::kUnreadable:
            return "query key " + quoted(key) + " holds a space or a control character";
        case QueryKeyRole::kNearMiss:
            return "query key " + quoted(key) + " is read only as \"" + usedKeyNearMissed(key) +
                   "\" (ignored, it would let every sender in)";
        case QueryKeyRole::kUsed:
        case QueryKeyRole::kIgnored:
            break;
    }
    return {};
}

// Each used key at most once, spelled as it is, with a well-formed value; no key that looks
// meant as one of them.
std::string readQuery(const QUrl& url, int family, MulticastUrlOptions* options) {
    // "#sources=10.0.0.5" filters nothing: a fragment is no part of what is received.
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    if (fragment.contains(QLatin1Char(kKeyValueSeparator))) {
        return "the fragment " + quoted(fragment) +
               " holds a query, which is not read there: write it after \"?\"";
    }
    QStringList seen;
    for (const QueryItem& item : queryItemsOf(url)) {
        const std::string refusal = refusedKey(item.key);
        if (!refusal.empty()) {
            return refusal;
        }
        const char* usedKey = usedKeyOf(item.key);
        if (!usedKey) {
            continue;
        }
        if (seen.contains(item.key)) {
            return "query key " + quoted(item.key) + " is given more than once";
        }
        seen.append(item.key);
        const std::string problem = readValue(usedKey, item.encodedValue, family, options);
        if (!problem.empty()) {
            return problem;
        }
    }
    if (!options->sources.isEmpty() && !options->blocked.isEmpty()) {
        return std::string("query keys \"") + ulocip::kSourcesKey + "\" and \"" +
               ulocip::kBlockKey +
               "\" exclude each other: name the senders to receive from, or those to block";
    }
    return {};
}

// Why the scheme or the host is refused; empty when both are taken.
std::string refusedSchemeOrHost(const QUrl& url) {
    if (url.isEmpty()) {
        return "the address is empty";
    }
    // Even tolerant parsing gives up on a port that is no number from 0 to 65535. Such an
    // address still has a scheme and a host, but taking it would make a camera that
    // listens on port 65535 instead of the one the operator meant.
    if (!url.isValid()) {
        return "not a valid URL (" + url.errorString().toStdString() + ")";
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String(kAcceptedScheme)) {
        return "not a udp:// address" + (scheme.isEmpty() ? std::string(" (no scheme)")
                                                          : " (scheme " + quoted(scheme) + ")");
    }
    const QString host = url.host();
    if (host.isEmpty()) {
        return "the address has no host; give a multicast group, e.g. udp://239.1.1.1:5000";
    }
    const QHostAddress group(host);
    if (group.isNull()) {
        return "host " + quoted(host) +
               " is not an IP address (names are not resolved; give the group as digits, "
               "e.g. 239.1.1.1)";
    }
    if (!group.isMulticast()) {
        return "host " + host.toStdString() +
               " is not a multicast group (IPv4 groups are 224.0.0.0 to 239.255.255.255, IPv6 "
               "groups ff00::/8)";
    }
    return {};
}

}  // namespace

CameraAddressReading readCameraAddress(const QUrl& url) {
    CameraAddressReading reading;
    reading.refusal = refusedSchemeOrHost(url);
    if (!reading.refusal.empty()) {
        return reading;
    }
    CameraAddress address;
    address.group = QHostAddress(url.host(QUrl::FullyDecoded));
    address.zone = address.group.scopeId();
    address.group.setScopeId(QString());
    // QUrl reports a missing port as -1, which lands on port 65535.
    address.port = static_cast<std::uint16_t>(url.port());
    reading.refusal = readQuery(url, socketFamilyOf(address.group), &address.options);
    if (reading.refusal.empty()) {
        reading.address = std::move(address);
    }
    return reading;
}

CameraAddressReading readCameraAddress(const QByteArray& text) {
    if (text.size() > kLongestCameraAddress) {
        CameraAddressReading reading;
        reading.refusal = "the address is " + std::to_string(text.size()) +
                          " bytes long; a camera record holds " +
                          std::to_string(kLongestCameraAddress);
        return reading;
    }
    return readCameraAddress(QUrl(QString::fromUtf8(text), QUrl::TolerantMode));
}

}  // namespace multicast
