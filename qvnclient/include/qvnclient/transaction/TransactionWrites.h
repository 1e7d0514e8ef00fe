// How a transaction buffers its writes into the commit request it is building: the key and value
// limits, the throttling cost of each write, the mutations with their write conflict ranges, the
// read and write conflict ranges callers add, and the self-conflict range. Transaction's write
// operations count and check the caller's flags and then call these; nothing here talks to the
// cluster.
#pragma once

#include <cstdint>

#include "flow/memory/Arena.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/CommitTransaction.h"
#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Mutation.h"

// The longest keys writes and clears accept (reads: readKeySizeLimit, Key.h): system keys (first
// byte 0xFF) get the system limit; clears and raw-access writes allow 8 bytes beyond the ordinary
// limit, room for a tenant prefix.
int64_t writeKeySizeLimit(KeyRef key, bool rawAccess);
int64_t clearKeySizeLimit(KeyRef key);

// Throttling cost of writing `bytes` bytes: whole pages, at least one, each weighted by the
// read/write fungibility ratio.
uint64_t getWriteOperationCost(uint64_t bytes);

// Where a write lands: the commit request being built and the attempt's write cost.
struct WriteBuffer {
	CommitTransactionRequest& request;
	uint64_t& writeCost;

	// A SetValue; key_too_large / value_too_large leave both untouched.
	void set(KeyRef key, ValueRef value, bool rawAccess, AddConflictRange addConflictRange);
	// An atomic operation, And and Min becoming their second forms from API version 510; a
	// versionstamped key never gets a write conflict range (its key is not known yet).
	void atomicOp(KeyRef key, ValueRef operand, MutationRef::Type type, int apiVersion, bool rawAccess,
	              AddConflictRange addConflictRange);
	// A ClearRange over the range with over-long bounds cut; an empty range buffers nothing.
	void clear(KeyRangeRef range, AddConflictRange addConflictRange);
	// A ClearRange of one key; an over-long key is ignored, since no such key can exist.
	void clear(KeyRef key, AddConflictRange addConflictRange);
	void addReadConflictRange(KeyRangeRef range);
	void addWriteConflictRange(KeyRangeRef range);
	// Makes the transaction conflict with any other that does the same, through a key no one
	// else writes: 0xFF "/SC/" and the id's halves little-endian.
	void addSelfConflictRange(UID id);
};

// The self-conflict key of `id`: 21 bytes.
Key selfConflictKey(UID id);

// The intersection of the first overlapping pair of ranges, one from each list. Sorts both lists
// in place by begin key.
Optional<KeyRangeRef> firstIntersection(VectorRef<KeyRangeRef>& lhs, VectorRef<KeyRangeRef>& rhs);
