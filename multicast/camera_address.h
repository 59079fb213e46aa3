#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include "camera_integration.h"

class QUrl;

namespace multicast {

// What the query of a camera address asks of the receive path and the demuxer, in the ffmpeg
// command's spelling: udp://232.1.1.1:5000/cam?sources=10.0.0.5,10.0.0.6&localaddr=192.168.1.20.
struct MulticastUrlOptions {
    // sources=A,B: receive only from these senders (source-specific joins)
    QList<QHostAddress> sources;
    // block=A,B: receive from every sender but these
    QList<QHostAddress> blocked;
    // localaddr=ADDR: join only on the interface holding it; null: every interface
    QHostAddress localAddress;
    // program=N: the camera is program N of a transport stream (its number in the program
    // association table, 1 to 65535) alone; nullopt: every program
    std::optional<unsigned> program;
};

// A camera address as the receive path takes it.
struct CameraAddress {
    QHostAddress group;  // without a zone
    // The zone of an IPv6 group (udp://[ff12::1%25eth0]:5000): the one interface to join
    // on, by name or index; empty: every interface.
    QString zone;
    // The address's port; 65535 when it names none (QUrl's -1 as an unsigned 16-bit number).
    std::uint16_t port = 0;
    MulticastUrlOptions options;
};

// The one reading of a camera address, for the plug-in and for the programs beside it:
// the address's parts, or, when it is refused, why, in words for the operator.
struct CameraAddressReading {
    std::optional<CameraAddress> address;
    std::string refusal;  // empty when the address is taken
};

// Taken: scheme "udp" in any letter case, a multicast group as host (QHostAddress's
// reading of it), a port from 0 to 65535 or none, and a query whose used keys (see
// multicast_url_keys.h) read one way only; other query keys are ignored, unless they look
// meant as a used key or hold a space or a control character (query_key_spelling.h).
//
// A program number is decimal digits alone, from 1 to 65535 (0 names no program).
// A query address is of the group's family (an IPv4 sender for an IPv6 group is refused),
// in the strict form inet_pton reads: four decimal numbers from 0 to 255 with dots between
// them, or an IPv6 address without brackets or zone (no short, octal or hexadecimal IPv4
// forms, no spaces, no names: nothing is resolved). A sender is never 0.0.0.0, ::,
// 255.255.255.255 or a multicast group, and no interface holds one of those, so such a
// value is refused as well. Refused too, because they can be read more than one way:
// - a used key that appears more than once (a union, or one of them winning?);
// - a used key without a value or with an empty element, as in "sources=" or "sources=A,,B"
//   (no filter, or a filter that lets nothing in?);
// - a used key spelled in other letter case, as in "Sources=", or nearly, as in "source=":
//   the ffmpeg command would silently ignore it and join for every sender, which is not
//   what its writer meant; so it would a query in the fragment ("#sources=...");
// - sources and block together: a socket filters a group's senders in or out, not both.
// Percent-encoding is undone in keys and in each element after the list is split at its
// literal commas, so an encoded comma (%2C) is part of an element and never a separator.
// The same address twice in one list counts once. Safe to call from any thread.
CameraAddressReading readCameraAddress(const QUrl& url);

// The longest address text that a camera record holds, its terminating NUL aside.
constexpr int kLongestCameraAddress = static_cast<int>(sizeof(ulocip::CameraInfo::url)) - 1;

// The same reading of an address as the host passes it, as text: refused too when it is
// longer than a camera record holds, since stored cut it would be another address, one that
// lost its query or its end. Otherwise parsed as a QUrl in tolerant mode.
CameraAddressReading readCameraAddress(const QByteArray& text);

}  // namespace multicast
