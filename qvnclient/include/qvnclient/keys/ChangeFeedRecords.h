// Codecs of the change-feed records of the system keyspace: a feed's registration under
// "\xff\x02/feed/", the storage servers' durable feed data under "\xff\xff/cf/", and the client's
// feed cache (data under a prefix + "\xff\xff/cc/", one metadata entry per feed under
// "\xff\xff/ccd/"). Keys assume their fixed version and store none; values lead with theirs.
#pragma once

#include <tuple>
#include <utility>

#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/keys/StoredMutationList.h"
#include "qvnclient/types/Version.h"

// Status of a feed's registration.
enum class ChangeFeedStatus : int32_t { Create = 0, Stop = 1, Destroy = 2 };

Value encodeChangeFeedValue(KeyRangeRef range, Version popVersion, int32_t status);
std::tuple<KeyRange, Version, int32_t> decodeChangeFeedValue(ValueRef value);

Key encodeChangeFeedDurableKey(KeyRef feedId, Version version);
std::pair<Key, Version> decodeChangeFeedDurableKey(KeyRef key);
Value encodeChangeFeedDurableValue(Standalone<VectorRef<MutationRef>> mutations, Version knownCommittedVersion);
// The mutations pass the stored-mutation check; damaged ones come back marked corrupted.
std::pair<Standalone<VectorRef<MutationRef>>, Version> decodeChangeFeedDurableValue(ValueRef value);

Key encodeChangeFeedCacheKey(KeyRef cachePrefix, KeyRef feedId, KeyRangeRef range, Version version);
// The caller's cache prefix is skipped by its length, then "\xff\xff/cc/".
std::tuple<Key, KeyRange, Version> decodeChangeFeedCacheKey(KeyRef cachePrefix, KeyRef key);
Value encodeChangeFeedCacheValue(Standalone<VectorRef<MutationsAndVersionRef>> data);
Standalone<VectorRef<MutationsAndVersionRef>> decodeChangeFeedCacheValue(ValueRef value);

Key encodeChangeFeedCacheFeedKey(KeyRef cachePrefix, KeyRef feedId, KeyRangeRef range);
std::tuple<Key, Key, KeyRange> decodeChangeFeedCacheFeedKey(KeyRef key);
Value encodeChangeFeedCacheFeedValue(Version version, Version popVersion);
std::pair<Version, Version> decodeChangeFeedCacheFeedValue(ValueRef value);
