#pragma once

class QString;

namespace multicast {

// How a query key of a camera address relates to the keys the plug-in reads
// (multicast_url_keys.h). A filter written almost right is worse than none: the ffmpeg
// command, like a reader that ignores unknown keys, would silently receive from every sender
// on "source=10.0.0.5", and the operator would believe the camera filtered. So a key that
// looks meant as a used key is told apart from one that has nothing to do with them:
// - the used key itself, spelled as it is: used;
// - a key of the ffmpeg command's udp:// protocol (ttl, pkt_size, localport, ...): ignored,
//   as that command documents it, since addresses are copied from its command lines;
// - a key holding a space or a control character (after percent-decoding), which no key of
//   that command holds: refused, as it reads one way here and another way elsewhere;
// - a near miss of a used key (below): refused;
// - any other key: ignored.
// A near miss, compared in lower case with everything but letters and digits dropped (so
// "Sources", "local_addr", "sources[]" and "sources" are one): within two edits of the used
// key ("source", "blocks", "localadr"); sharing its first five letters, or all of a shorter
// one ("localaddress", "localip", "block_sources", "sourceaddr"); or an abbreviation of it,
// three letters or more from its own in order starting with its first ("src", "blk", "laddr").
// Safe to call from any thread.
enum class QueryKeyRole { kUsed, kIgnored, kUnreadable, kNearMiss };
QueryKeyRole queryKeyRole(const QString& key);

// The used key (multicast_url_keys.h) that this key is, spelled exactly as it is; null for
// every other key.
const char* usedKeyOf(const QString& key);

// The used key that a near miss (or a used key in other letter case) is taken for; null for
// a used key itself, a key of the udp:// protocol and any other key.
const char* usedKeyNearMissed(const QString& key);

}  // namespace multicast
