// Server assignments ("\xff/serverKeys/" + server UID + "/" + boundary key -> whether the range
// from there is assigned to the server) and the data-move ids those values carry: the physical
// shard id in the first word, the move's type and special cases in the second.
#pragma once

#include <cstdint>
#include <utility>

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"

// The second word of a data-move id that assigns an empty range.
inline constexpr uint64_t emptyShardId = 0x2222222;

Key encodeServerKeysKey(UID server, KeyRef key);
Key encodeServerKeysPrefixFor(UID server);
UID decodeServerKeysKey(KeyRef key);
std::pair<UID, Key> decodeServerKeysKeyAndBegin(KeyRef key);

// The empty value for the zero id; otherwise the version and the id.
Value encodeServerKeysValue(UID dataMoveId);
void decodeServerKeysValue(ValueRef value, bool& assigned, bool& emptyRange, uint8_t& dataMoveType, UID& dataMoveId);
bool serverHasKey(ValueRef value);

// A random second word ending in the type, unless the move assigns an empty range or unassigns.
UID newDataMoveId(uint64_t physicalShardId, bool assignEmptyRange, uint8_t dataMoveType, bool unassignShard);
// A type of 3 or more traces "DecodeDataMoveIdInvalid" and is returned as found.
void decodeDataMoveId(UID dataMoveId, bool& assigned, bool& emptyRange, uint8_t& dataMoveType);
