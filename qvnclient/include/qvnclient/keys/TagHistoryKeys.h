// The families around the server tags: each storage server's earlier tags (keyed by the commit
// versionstamp), tags claimed twice, the tag locality, storage replica count and log presence of
// each datacenter, and testing storage servers held in quarantine.
#pragma once

#include <cstdint>

#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Tag.h"
#include "qvnclient/types/Version.h"

// Prefix, UID and the versionstamp placeholder, for a set-versionstamped-key mutation.
Key encodeServerTagHistoryKey(UID server);
// The big-endian version of a stored key's versionstamp (its last 10 bytes).
Version decodeServerTagHistoryKey(KeyRef key);
KeyRange serverTagHistoryRangeFor(UID server);
// The entries of the server written below `version`.
KeyRange serverTagHistoryRangeBefore(UID server, Version version);

Key encodeServerTagConflictKey(Tag tag);

Key encodeTagLocalityListKey(const Optional<Value>& dcId);
Optional<Value> decodeTagLocalityListKey(KeyRef key);
Value encodeTagLocalityListValue(int8_t locality);
int8_t decodeTagLocalityListValue(ValueRef value);

Key encodeDatacenterReplicasKey(const Optional<Value>& dcId);
Optional<Value> decodeDatacenterReplicasKey(KeyRef key);
Value encodeDatacenterReplicasValue(int replicas);
int decodeDatacenterReplicasValue(ValueRef value);

Key encodeTLogDatacentersKey(const Optional<Value>& dcId);
Optional<Value> decodeTLogDatacentersKey(KeyRef key);

Key encodeTssQuarantineKey(UID server);
UID decodeTssQuarantineKey(KeyRef key);
