// The non-template parts of the stored key-range map: prefixing, decoding a read, and the plan of
// the merging set.
#include "qvnclient/keys/StoredKeyRangeMap.h"

#include "flow/util/KeyHelpers.h"

KeyRange krmWithPrefix(KeyRef mapPrefix, KeyRangeRef range) {
	Arena arena(size_t(mapPrefix.size()) * 2 + range.expectedSize());
	const KeyRangeRef prefixed(range.begin.withPrefix(mapPrefix, arena), range.end.withPrefix(mapPrefix, arena));
	return KeyRange(prefixed, arena);
}

RangeResult krmDecodeRange(KeyRef mapPrefix, KeyRange keys, RangeResult kv, bool align) {
	ASSERT(!kv.more || kv.size() > 1);
	const KeyRange withPrefix = krmWithPrefix(mapPrefix, keys);
	auto inMap = [&](const KeyValueRef& row) { return row.key.startsWith(mapPrefix); };
	auto mapKey = [&](const KeyValueRef& row) { return row.key.substr(mapPrefix.size()); };

	RangeResult result;
	result.arena().keepAlive(kv.arena());
	result.arena().keepAlive(keys.arena());

	KeyRef beginKey = keys.begin;
	ValueRef beginValue;
	if (!kv.empty() && inMap(kv[0])) {
		if (!align && kv[0].key < withPrefix.begin) beginKey = mapKey(kv[0]);
		if (kv[0].key <= withPrefix.begin) beginValue = kv[0].value;
	}
	result.push_back(result.arena(), KeyValueRef(beginKey, beginValue));

	for (int i = 0; i < kv.size(); ++i) {
		if (kv[i].key > withPrefix.begin && kv[i].key < withPrefix.end) {
			result.push_back(result.arena(), KeyValueRef(mapKey(kv[i]), kv[i].value));
		} else if (kv[i].key >= withPrefix.end) {
			kv.more = false;
			ASSERT(i == kv.size() - 1);
			break;
		}
	}

	if (!kv.more) {
		KeyRef endKey = keys.end;
		ValueRef endValue;
		if (!kv.empty()) {
			const KeyValueRef& last = kv.back();
			if (!align && inMap(last) && last.key >= withPrefix.end) endKey = mapKey(last);
			// Aligned, a boundary past the end does not hold at the end: the value before it does.
			endValue = (align && inMap(last) && last.key > withPrefix.end) ? result.back().value : last.value;
		}
		result.push_back(result.arena(), KeyValueRef(endKey, endValue));
	}
	result.more = kv.more;
	return result;
}

namespace krm_detail {
CoalescingPlan planCoalescing(Arena& arena, KeyRef mapPrefix, KeyRangeRef withPrefix, KeyRangeRef maxWithPrefix,
                              ValueRef value, const RangeResult& keysBefore, const RangeResult& keysAfter) {
	CoalescingPlan plan;
	const bool hasBefore = keysBefore.size() && keysBefore[0].key.startsWith(mapPrefix);
	const ValueRef valueBefore = hasBefore ? keysBefore[0].value : ValueRef();
	plan.beginKey = withPrefix.begin;
	if (valueBefore == value)
		plan.beginKey =
		    (hasBefore && keysBefore[0].key >= maxWithPrefix.begin) ? keysBefore[0].key : maxWithPrefix.begin;

	const bool hasEnd =
	    keysAfter.size() >= 1 && keysAfter[0].key.startsWith(mapPrefix) && keysAfter[0].key <= withPrefix.end;
	const bool hasNext =
	    (keysAfter.size() == 1 && keysAfter[0].key > withPrefix.end && keysAfter[0].key.startsWith(mapPrefix)) ||
	    (keysAfter.size() == 2 && keysAfter[1].key.startsWith(mapPrefix));
	const ValueRef valueAfter = hasEnd ? keysAfter[0].value : ValueRef();
	const bool valueMatches = value == valueAfter;

	const KeyRangeRef beforeConflict(hasBefore ? keysBefore[0].key : mapPrefix, withPrefix.begin);
	const KeyRangeRef afterConflict(hasEnd ? keysAfter[0].key : mapPrefix, hasNext
	                                                                           ? keyAfter(keysAfter.back().key, arena)
	                                                                           : incrementKeyInArena(arena, mapPrefix));
	for (const KeyRangeRef& conflict : {beforeConflict, afterConflict})
		if (!conflict.empty()) plan.readConflicts.push_back(conflict);

	if (hasNext && keysAfter.back().key <= maxWithPrefix.end && valueMatches) {
		plan.endKey = keysAfter.back().key;
		plan.endValue = keysAfter.back().value;
	} else {
		plan.endKey = valueMatches ? maxWithPrefix.end : withPrefix.end;
		plan.endValue = valueAfter;
	}
	// Checked before the first write, so a map that was not kept merged leaves the transaction as it was.
	ASSERT(value != plan.endValue || plan.endKey == maxWithPrefix.end);
	return plan;
}
} // namespace krm_detail

void krmSetRangeBounds(CommitBodyRef& tr, Arena& arena, KeyRef mapPrefix, KeyRangeRef keys, ValueRef newValue,
                       ValueRef oldEndValue) {
	const KeyRange withPrefix = krmWithPrefix(mapPrefix, keys);
	tr.set(arena, withPrefix.begin, newValue);
	tr.set(arena, withPrefix.end, oldEndValue);
}
