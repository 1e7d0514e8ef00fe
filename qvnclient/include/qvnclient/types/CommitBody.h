// CommitBodyRef: the transaction record a commit request carries, here the two lists that writes
// append to (mutations and write conflict ranges). The commit path adds the rest of the record.
#pragma once

#include "flow/memory/Arena.h"
#include "flow/memory/VectorRef.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Mutation.h"

struct CommitBodyRef {
	VectorRef<KeyRangeRef> writeConflictRanges;
	VectorRef<MutationRef> mutations;

	// Appends the SetValue mutation and then the single-key write conflict range [key, key\x00),
	// copied into `arena`, which must own this record's memory.
	void set(Arena& arena, KeyRef key, ValueRef value);
};
