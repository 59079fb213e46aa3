#include "multicast_url_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <iterator>

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include "multicast_url_keys.h"

namespace {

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

// Only the strict dotted form: QHostAddress would also take "10.1", "010.0.0.1" (octal)
// or " 10.0.0.1", none of which an operator should have to guess the meaning of.
std::optional<QHostAddress> parseIpv4(const QByteArray& encoded) {
    const QByteArray text = QByteArray::fromPercentEncoding(encoded);
    // inet_pton would stop at an encoded NUL and read what precedes it as the address.
    if (text.contains('\0')) {
        return std::nullopt;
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
           address != QHostAddress(QHostAddress::Broadcast) && !address.isMulticast();
}

std::optional<QHostAddress> parseHostAddress(const QByteArray& encoded) {
    const std::optional<QHostAddress> address = parseIpv4(encoded);
    if (!address || !isUnicastHostAddress(*address)) {
        return std::nullopt;
    }
    return address;
}

bool matchesUsedKey(const QString& key, Qt::CaseSensitivity caseSensitivity) {
    return std::any_of(std::begin(ulocip::kMulticastUrlKeys), std::end(ulocip::kMulticastUrlKeys),
                       [&](const char* usedKey) {
                           return key.compare(QLatin1String(usedKey), caseSensitivity) == 0;
                       });
}

// Each used key at most once, and in its own letter case.
bool spellsUsedKeysClearly(const QList<QueryItem>& items) {
    QStringList seen;
    for (const QueryItem& item : items) {
        if (!matchesUsedKey(item.key, Qt::CaseInsensitive)) {
            continue;
        }
        if (!matchesUsedKey(item.key, Qt::CaseSensitive) || seen.contains(item.key)) {
            return false;
        }
        seen.append(item.key);
    }
    return true;
}

std::optional<QByteArray> valueOf(const QList<QueryItem>& items, const char* key) {
    for (const QueryItem& item : items) {
        if (item.key == QLatin1String(key)) {
            return item.encodedValue;
        }
    }
    return std::nullopt;
}

// False when the key is given with a malformed value; an absent key leaves the list empty.
bool readHostAddressList(const QList<QueryItem>& items, const char* key,
                         QList<QHostAddress>* addresses) {
    const std::optional<QByteArray> value = valueOf(items, key);
    if (!value) {
        return true;
    }
    for (const QByteArray& element : value->split(kListSeparator)) {
        const std::optional<QHostAddress> address = parseHostAddress(element);
        if (!address) {
            return false;
        }
        if (!addresses->contains(*address)) {
            addresses->append(*address);
        }
    }
    return true;
}

// False when the key is given with a malformed value; an absent key leaves the address null.
bool readHostAddress(const QList<QueryItem>& items, const char* key, QHostAddress* address) {
    const std::optional<QByteArray> value = valueOf(items, key);
    if (!value) {
        return true;
    }
    const std::optional<QHostAddress> parsed = parseHostAddress(*value);
    if (parsed) {
        *address = *parsed;
    }
    return parsed.has_value();
}

}  // namespace

std::optional<MulticastUrlOptions> parseMulticastUrlOptions(const QUrl& url) {
    const QList<QueryItem> items = queryItemsOf(url);
    if (!spellsUsedKeysClearly(items)) {
        return std::nullopt;
    }
    if (valueOf(items, ulocip::kSourcesKey) && valueOf(items, ulocip::kBlockKey)) {
        // A socket filters a group's senders either in or out, never both at once.
        return std::nullopt;
    }
    MulticastUrlOptions options;
    if (!readHostAddressList(items, ulocip::kSourcesKey, &options.sources) ||
        !readHostAddressList(items, ulocip::kBlockKey, &options.blocked) ||
        !readHostAddress(items, ulocip::kLocalAddressKey, &options.localAddress)) {
        return std::nullopt;
    }
    return options;
}
