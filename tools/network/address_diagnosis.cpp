/*
 * Turns a camera address into text for the user: why it is refused, what each query pair does,
 * which group and port are received, and what to know before waiting for data. Two readings of the
 * same URL feed it. Qt's parse gives the host, port and query pairs, while
 * multicast::readCameraAddress gives the address as it is received, and the warnings draw on both.
 * Nothing is kept here between calls, so the functions may be called in any order.
 */
#include "network/address_diagnosis.h"

#include <algorithm>
#include <fstream>

#include <QByteArray>
#include <QHostAddress>
#include <QUrl>

#include "camera_address.h"
#include "multicast_url_keys.h"
#include "query_key_spelling.h"

namespace plugin_host {

namespace {

// The kernel's limit of senders that one membership filters, per family.
constexpr char kIpv4SenderLimitPath[] = "/proc/sys/net/ipv4/igmp_max_msf";
constexpr char kIpv6SenderLimitPath[] = "/proc/sys/net/ipv6/mld_max_msf";

// 0 when the system does not tell.
int kernelSenderLimit(const char* path) {
    // A file that cannot be opened, or that does not start with a number, leaves limit at 0, so a
    // missing /proc entry ends in no warning instead of an error.
    std::ifstream file(path);
    int limit = 0;
    file >> limit;
    return limit;
}

// A sender list longer than the kernel filters per membership: the plug-in then joins the
// group for every sender and filters the list itself.
std::string senderListWarning(const multicast::CameraAddress& address) {
    // The block list is counted only when no sources are named. With both lists empty the count is
    // 0, which exceeds no limit, so the result is empty.
    const bool sources = !address.options.sources.isEmpty();
    const int listed = sources ? address.options.sources.size() : address.options.blocked.size();
    const bool ipv6 = address.group.protocol() == QAbstractSocket::IPv6Protocol;
    const char* path = ipv6 ? kIpv6SenderLimitPath : kIpv4SenderLimitPath;
    const int limit = kernelSenderLimit(path);
    // A list exactly as long as the limit still fits: with a limit of 10, ten senders give no text
    // and eleven do.
    if (limit <= 0 || listed <= limit) {
        return {};
    }
    return std::string(sources ? "sources=" : "block=") + " names " + std::to_string(listed) +
           " senders, more than the kernel filters per socket (" + path + " is " +
           std::to_string(limit) + "): the plug-in receives the group from every sender and " +
           (sources ? "keeps only the named ones" : "keeps the named ones out") + " itself";
}

// Tolerant mode lets Qt mend slips such as a stray space or a bare percent sign, so that an
// address typed carelessly can still be explained.
QUrl parse(const std::string& url) {
    return QUrl(QString::fromUtf8(url.c_str()), QUrl::TolerantMode);
}

constexpr char kPairSeparator = '&';
constexpr char kKeyValueSeparator = '=';

// The pairs in Qt's pretty form, which keeps control bytes and encoded separators
// encoded: safe to show, and split where the plug-in splits. The keys that the plug-in
// reads are plain letters, which the pretty form always shows decoded.
std::vector<QueryKey> queryKeysOf(const QUrl& url) {
    std::vector<QueryKey> keys;
    for (const QString& pair : url.query().split(kPairSeparator, Qt::SkipEmptyParts)) {
        // Only the first '=' separates, so a value may hold more of them: "a=b=c" gives the key
        // "a" and the value "b=c". A pair without one is all key.
        const int separator = pair.indexOf(kKeyValueSeparator);
        const QString written = separator < 0 ? pair : pair.left(separator);
        QueryKey key;
        key.key = written.toStdString();
        key.value = separator < 0 ? std::string() : pair.mid(separator + 1).toStdString();
        key.used = multicast::usedKeyOf(written) != nullptr;
        keys.push_back(std::move(key));
    }
    return keys;
}

// Relies on the used mark that queryKeysOf sets. The last return serves every used key that is not
// one of the three compared before it.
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
    if (key.key == ulocip::kProgramKey) {
        return "used: the camera is this program of the transport stream alone";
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
    // When no path, query or fragment follows, find_first_of gives npos and the count stays huge,
    // which substr cuts at the end of the string.
    std::string authority = url.substr(start + 2, url.find_first_of("/?#", start + 2) - start - 2);
    // Without an '@', rfind gives npos and adding 1 wraps to 0, so nothing is erased.
    authority.erase(0, authority.rfind('@') + 1);
    return authority.substr(0, authority.rfind(':'));
}

}  // namespace

std::string explainRefusedAddress(const std::string& url) {
    return multicast::readCameraAddress(QByteArray::fromStdString(url)).refusal;
}

std::vector<QueryKey> queryKeysOf(const std::string& url) {
    return queryKeysOf(parse(url));
}

std::string queryKeysAsText(const std::vector<QueryKey>& keys) {
    if (keys.empty()) {
        return {};
    }
    const auto written = [](const QueryKey& key) {
        // "key" and "key=" both arrive here with an empty value, so both are shown as the bare
        // key.
        return key.value.empty() ? key.key : key.key + kKeyValueSeparator + key.value;
    };
    std::size_t width = 0;
    for (const QueryKey& key : keys) {
        width = std::max(width, written(key).size());
    }
    std::string text = "Address query\n";
    for (const QueryKey& key : keys) {
        std::string pair = written(key);
        // Padding to the longest pair lines up the effects: with pairs of 5 and 12 characters,
        // both take 12 before the gap.
        pair.resize(width, ' ');
        text += "  " + pair + "  " + effectOf(key) + "\n";
    }
    return text;
}

multicast::CameraAddress receiveAddressOf(const std::string& url) {
    return multicast::readCameraAddress(parse(url)).address.value_or(multicast::CameraAddress{});
}

ReceiveEndpoint receiveEndpointOf(const std::string& url) {
    // A refused address has a null group, whose text is empty, so an empty group string tells the
    // caller of the refusal.
    const multicast::CameraAddress address = receiveAddressOf(url);
    return {address.group.toString().toStdString(), address.port};
}

std::vector<std::string> addressWarnings(const std::string& url) {
    std::vector<std::string> warnings;
    const QUrl parsed = parse(url);
    const std::string host = parsed.host().toStdString();
    const QHostAddress group(parsed.host());
    const std::string written = writtenHost(url);
    // A host name makes a null QHostAddress of unknown protocol, so only numeric IPv4 groups pass.
    // The spelling is then compared as text with Qt's canonical form.
    if (group.protocol() == QAbstractSocket::IPv4Protocol && group.isMulticast() &&
        written != host) {
        warnings.push_back("group \"" + written + "\" is a shorthand for " + host +
                           ", which is the group received; write all four numbers");
    }
    // QUrl reports a missing port as -1, apart from an explicit 0, so at most one of the two port
    // warnings is given.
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
    // Read afresh from the text instead of from the parsed host, since the sender lists come only
    // with this reading. A refused address has no group, and its senders are not looked at.
    const multicast::CameraAddress address = receiveAddressOf(url);
    const std::string senders = address.group.isNull() ? std::string() : senderListWarning(address);
    if (!senders.empty()) {
        warnings.push_back(senders);
    }
    return warnings;
}

}  // namespace plugin_host
