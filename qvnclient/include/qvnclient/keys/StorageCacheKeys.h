// Storage caches in the system keyspace: which key ranges are cached and by which cache server
// indices, the cache servers' keys, and per index the ranges it caches with a change marker.
#pragma once

#include <cstdint>
#include <vector>

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"

struct StorageServerInterface;

Key encodeStorageCacheKey(KeyRef key);
Value encodeStorageCacheValue(const std::vector<uint16_t>& serverIndices);
// An empty value is an empty list.
void decodeStorageCacheValue(ValueRef value, std::vector<uint16_t>& serverIndices);

Key encodeCacheServerKey(UID server);
// The object form of the caching server's interface behind this build's version.
Value encodeCacheServerValue(const StorageServerInterface& server);

// "\xff\x02/cacheKeys/" + index (2 bytes little-endian) + "/" + key.
Key encodeCacheKeysKey(uint16_t index, KeyRef key);
Key encodeCacheKeysPrefixFor(uint16_t index);
uint16_t decodeCacheKeysIndex(KeyRef key);
// The boundary key, a view into `key`; a key too short to hold index and "/" fails with
// serialization_failed.
KeyRef decodeCacheKeysKey(KeyRef key);

Key encodeCacheChangeKey(uint16_t index);
uint16_t decodeCacheChangeKeyIndex(KeyRef key);
