// CommitBodyRef: the transaction record a commit request carries: the conflict ranges, the
// mutations and the read version, with the transaction-level flags the commit path sets.
#pragma once

#include <cstdint>

#include "flow/memory/Arena.h"
#include "flow/memory/VectorRef.h"
#include "flow/serialize/Serializer.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/Version.h"

struct CommitBodyRef {
	VectorRef<KeyRangeRef> readConflictRanges;
	VectorRef<KeyRangeRef> writeConflictRanges;
	VectorRef<MutationRef> mutations;
	Version readSnapshot = 0;
	// Report the keys of the read ranges that conflicted.
	bool firstFlag = false;
	// The transaction is lock aware.
	bool secondFlag = false;
	Optional<SpanContext> spanContext;
	Optional<VectorRef<int64_t>> idList;

	// Appends the SetValue mutation and then the single-key write conflict range [key, key\x00),
	// copied into `arena`, which must own this record's memory.
	void set(Arena& arena, KeyRef key, ValueRef value);

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar,
		           readConflictRanges,
		           writeConflictRanges,
		           mutations,
		           readSnapshot,
		           firstFlag,
		           secondFlag,
		           spanContext,
		           idList);
	}
};
