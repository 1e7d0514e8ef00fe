// The shard map ("\xff/keyServers/" + a shard's first key -> its source and destination servers)
// and the server tags ("\xff/serverTag/" + server UID -> log tag). Shard-map values come in
// three layouts chosen by their stored version: servers by UID, servers by tag, and servers by
// UID with shard ids. The client's read paths decode them; data movement tooling encodes them.
#pragma once

#include <map>
#include <vector>

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/RangeResult.h"
#include "qvnclient/types/Tag.h"

// The shard id of entries written without one.
inline constexpr UID anonymousShardId{0x666666, 0x88888888};
// The locality of tags read from the oldest server-tag values.
inline constexpr int8_t tagLocalityUpgraded = -4;

Key encodeKeyServersKey(KeyRef k);
KeyRef encodeKeyServersKey(KeyRef k, Arena& arena);

// By tag when the client knob TAG_ENCODE_KEY_SERVERS is on (read on every call) and every server
// has a current tag in serverTags (the content of the server-tag range); by UID otherwise.
Value encodeKeyServersValue(const RangeResult& serverTags, const std::vector<UID>& src, const std::vector<UID>& dest);
Value encodeKeyServersValue(const std::vector<Tag>& srcTag, const std::vector<Tag>& destTag);
// The shard-ids layout; destID is written only with destination servers and must be zero without.
Value encodeKeyServersValue(const std::vector<UID>& src, const std::vector<UID>& dest, UID srcID, UID destID);

// Tags are translated through serverTags; with missingIsError, a tag no server owns traces
// "AttemptedToDecodeMissingTag" and fails with internal_error.
void decodeKeyServersValue(const RangeResult& serverTags, ValueRef value, std::vector<UID>& src, std::vector<UID>& dest,
                           bool missingIsError = true);
// Also the shard ids: anonymousShardId for a non-empty side of a value written without them.
void decodeKeyServersValue(const RangeResult& serverTags, ValueRef value, std::vector<UID>& src, std::vector<UID>& dest,
                           UID& srcID, UID& destID, bool missingIsError = true);
// With a ready tag-to-server map; the tag layout is told by the value's size.
void decodeKeyServersValue(const std::map<Tag, UID>& tagToServer, ValueRef value, std::vector<UID>& src,
                           std::vector<UID>& dest);

Key encodeServerTagKey(UID server);
UID decodeServerTagKey(KeyRef key);
Value encodeServerTagValue(Tag tag);
Tag decodeServerTagValue(ValueRef value);
