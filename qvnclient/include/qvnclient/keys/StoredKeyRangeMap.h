// Key-range maps stored in the database (krm): under a prefix P, one key P+b per boundary b whose
// value holds from b up to the next boundary. The operations read and write such a map inside the
// caller's transaction and never commit, retry or set options; the caller's retry loop does.
//
// They are templates over the transaction handle (a `Transaction*` or a
// `Reference<ReadYourWritesTransaction>`); a handle `tr` must offer
//     Future<RangeResult> tr->getRange(KeySelector begin, KeySelector end, GetRangeLimits, Snapshot, Reverse)
//     void tr->set(KeyRef, ValueRef)          // adds the write conflict range
//     void tr->clear(KeyRangeRef)             // likewise
//     void tr->addReadConflictRange(KeyRangeRef)
// A counted handle is held until the operation ends; a plain pointer must outlive it.
#pragma once

#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Future.h"
#include "flow/actor/Quorum.h"
#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnclient/types/CommitBody.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/KeySelector.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/types/RangeResult.h"

// [P+range.begin, P+range.end) in its own arena; an inverted range throws inverted_range.
KeyRange krmWithPrefix(KeyRef mapPrefix, KeyRangeRef range);

// The map's (key, value) pairs over `keys` from the pairs `kv` read around it. Aligned: the first
// and last pairs are keys' own ends; unaligned: the real boundaries around them. The result shares
// the bytes of `kv` and `keys`.
RangeResult krmDecodeRange(KeyRef mapPrefix, KeyRange keys, RangeResult kv, bool align = true);

namespace krm_detail {
template <class TrHandle>
Future<RangeResult> getRanges(TrHandle tr, Key mapPrefix, KeyRange keys, int limit, int limitBytes, bool align) {
	const KeyRange withPrefix = krmWithPrefix(mapPrefix, keys);
	GetRangeLimits limits(limit, limitBytes);
	limits.minRows = 2;
	const KeySelector begin(lastLessOrEqual(withPrefix.begin), withPrefix.arena());
	// Aligned reads stop after the prefixed end; unaligned ones also take the first key at or after it.
	const KeySelector end(align ? firstGreaterThan(withPrefix.end) : firstGreaterOrEqual(withPrefix.end) + 1,
	                      withPrefix.arena());
	RangeResult kv = co_await tr->getRange(begin, end, limits, Snapshot::False, Reverse::False);
	co_return krmDecodeRange(mapPrefix, keys, kv, align);
}
} // namespace krm_detail

template <class TrHandle>
Future<RangeResult> krmGetRanges(TrHandle tr, Key mapPrefix, KeyRange keys,
                                 int limit = CLIENT_KNOBS->KRM_GET_RANGE_LIMIT,
                                 int limitBytes = CLIENT_KNOBS->KRM_GET_RANGE_LIMIT_BYTES) {
	return krm_detail::getRanges(tr, mapPrefix, keys, limit, limitBytes, true);
}

template <class TrHandle>
Future<RangeResult> krmGetRangesUnaligned(TrHandle tr, Key mapPrefix, KeyRange keys,
                                          int limit = CLIENT_KNOBS->KRM_GET_RANGE_LIMIT,
                                          int limitBytes = CLIENT_KNOBS->KRM_GET_RANGE_LIMIT_BYTES) {
	return krm_detail::getRanges(tr, mapPrefix, keys, limit, limitBytes, false);
}

// Gives [range.begin, range.end) the value; the boundary at range.end keeps the value that held
// there before. Reads one key (a snapshot read) and conflicts on it.
template <class TrHandle>
Future<Void> krmSetRange(TrHandle tr, Key mapPrefix, KeyRange range, Value value) {
	const KeyRange withPrefix = krmWithPrefix(mapPrefix, range);
	const KeySelector lastAtOrBeforeEnd(lastLessOrEqual(withPrefix.end), withPrefix.arena());
	const KeySelector afterEnd(firstGreaterThan(withPrefix.end), withPrefix.arena());
	RangeResult old =
	    co_await tr->getRange(lastAtOrBeforeEnd, afterEnd, GetRangeLimits(1), Snapshot::True, Reverse::False);

	const bool hasOld = old.size() && old[0].key.startsWith(mapPrefix);
	const ValueRef oldValue = hasOld ? old[0].value : ValueRef();
	Arena arena;
	const KeyRangeRef conflict(hasOld ? old[0].key : KeyRef(mapPrefix), keyAfter(withPrefix.end, arena));
	if (!conflict.empty()) tr->addReadConflictRange(conflict);
	tr->clear(withPrefix);
	tr->set(withPrefix.begin, value);
	tr->set(withPrefix.end, oldValue);
	co_return Void();
}

namespace krm_detail {
// What the merging set writes, decided from its two reads before anything is written.
struct CoalescingPlan {
	std::vector<KeyRangeRef> readConflicts;
	KeyRef beginKey;
	KeyRef endKey;
	ValueRef endValue;
};
CoalescingPlan planCoalescing(Arena& arena, KeyRef mapPrefix, KeyRangeRef withPrefix, KeyRangeRef maxWithPrefix,
                              ValueRef value, const RangeResult& keysBefore, const RangeResult& keysAfter);
} // namespace krm_detail

// Gives [range.begin, range.end) the value and merges it with equal neighbouring ranges, without
// reaching outside maxRange. A map not kept merged inside maxRange fails with internal_error
// before anything is written.
template <class TrHandle>
Future<Void> krmSetRangeCoalescing_(TrHandle tr, Key mapPrefix, KeyRange range, KeyRange maxRange, Value value) {
	ASSERT(maxRange.contains(range));
	const KeyRange withPrefix = krmWithPrefix(mapPrefix, range);
	const KeyRange maxWithPrefix = krmWithPrefix(mapPrefix, maxRange);

	const KeySelector lastBeforeBegin(lastLessThan(withPrefix.begin), withPrefix.arena());
	const KeySelector atBegin(firstGreaterOrEqual(withPrefix.begin), withPrefix.arena());
	const KeySelector lastAtOrBeforeEnd(lastLessOrEqual(withPrefix.end), withPrefix.arena());
	const KeySelector twoPastEnd(firstGreaterThan(withPrefix.end) + 1, withPrefix.arena());
	std::vector<Future<RangeResult>> reads = {
	    tr->getRange(lastBeforeBegin, atBegin, GetRangeLimits(1), Snapshot::True, Reverse::False),
	    tr->getRange(lastAtOrBeforeEnd, twoPastEnd, GetRangeLimits(2), Snapshot::True, Reverse::False),
	};
	co_await quorum(reads, int(reads.size()));

	Arena arena;
	const krm_detail::CoalescingPlan plan =
	    krm_detail::planCoalescing(arena, mapPrefix, withPrefix, maxWithPrefix, value, reads[0].get(), reads[1].get());
	for (const KeyRangeRef& conflict : plan.readConflicts)
		tr->addReadConflictRange(conflict);
	tr->clear(KeyRangeRef(plan.beginKey, plan.endKey));
	tr->set(plan.beginKey, value);
	tr->set(plan.endKey, plan.endValue);
	co_return Void();
}

// Writes both boundaries of `keys` without reading: newValue at the begin, oldEndValue at the end.
template <class TrHandle>
void krmSetRangeBounds(TrHandle tr, KeyRef mapPrefix, KeyRangeRef keys, ValueRef newValue, ValueRef oldEndValue) {
	const KeyRange withPrefix = krmWithPrefix(mapPrefix, keys);
	tr->set(withPrefix.begin, newValue);
	tr->set(withPrefix.end, oldEndValue);
}

// The same two writes appended to a commit request's record, whose memory `arena` owns; nothing
// is read and no read conflict range is added.
void krmSetRangeBounds(CommitBodyRef& tr, Arena& arena, KeyRef mapPrefix, KeyRangeRef keys, ValueRef newValue,
                       ValueRef oldEndValue);
