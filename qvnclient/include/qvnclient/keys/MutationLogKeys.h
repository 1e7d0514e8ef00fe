// The keys and values that ask the cluster to copy committed mutations into a backup or DR
// mutation log (log ranges), the UID-suffixed prefixes the backup and DR layers build, the tests
// that classify a mutation as a write to a key or to the mutation logs, and the maintenance-zone
// value.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/Version.h"

// prefix + the UID's two halves, each 8 bytes little-endian.
Key encodeUidPrefixedKey(KeyRef prefix, UID id);

// "\xff/logRanges/" + log UID + the begin key of the logged range.
Key encodeLogRangeKey(KeyRef beginKey, UID logUid);
// The begin key, a view into `key`. A key too short for the prefix and a UID traces
// "InvalidDecodeKey" and fails with internal_error.
KeyRef decodeLogRangeKey(KeyRef key, UID* logUid = nullptr);
// The end key of the logged range and the prefix its mutations are copied under.
Value encodeLogRangeValue(KeyRef endKey, KeyRef destinationPrefix);
Key decodeLogRangeValue(ValueRef value, Key* destinationPrefix = nullptr);

// A single-key write whose key is `key`.
bool mutationTargetsKey(const MutationRef& m, KeyRef key);
// A single-key write into the backup or apply mutation logs.
bool mutationTargetsLogKeys(const MutationRef& m);
// A SetValue of the accumulative-checksum key.
bool isAccumulativeChecksumWrite(const MutationRef& m);

// The maintenance zone and the version its window ends at.
Value encodeHealthyZoneValue(StringRef zoneId, Version endVersion);
std::pair<Key, Version> decodeHealthyZoneValue(ValueRef value);

// A byte string and three numbers, unversioned.
Key encodeKeyWithThreeNumbers(StringRef bytes, uint64_t a, uint64_t b, uint64_t c);
std::tuple<Key, uint64_t, uint64_t, uint64_t> decodeKeyWithThreeNumbers(KeyRef bytes);
