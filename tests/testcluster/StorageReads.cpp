// Key selectors and range reads inside one shard.
#include "StorageReads.h"

#include <algorithm>
#include <cstdlib>

namespace testcluster {

SelectorAnswer resolveSelector(const VersionedStore& store, const KeySelectorRef& selector, const Shard& shard,
                               Version version) {
	const std::string key = selector.key.toString();
	if (selector.offset >= 1) {
		// The offset-th key after the selector's base, counting the base's successor as the first.
		int steps = selector.offset;
		std::string from = key;
		bool inclusive = !selector.orEqual;
		if (key < shard.begin) {
			from = shard.begin;
			inclusive = true;
		}
		while (true) {
			Optional<std::string> next = store.nextKey(from, inclusive, shard.end, version);
			if (!next.present()) return { shard.end, false, steps };
			if (--steps == 0) return { next.get(), true, 0 };
			from = next.get();
			inclusive = false;
		}
	}
	int steps = 1 - selector.offset;
	std::string from = key;
	bool inclusive = selector.orEqual;
	if (key >= shard.end) {
		from = shard.end;
		inclusive = false;
	}
	while (true) {
		Optional<std::string> previous = store.previousKey(from, inclusive, shard.begin, version);
		if (!previous.present()) return { shard.begin, false, 1 - steps };
		if (--steps == 0) return { previous.get(), true, 0 };
		from = previous.get();
		inclusive = false;
	}
}

RangeAnswer readRange(const VersionedStore& store, const Shard& shard, const KeySelectorRef& begin,
                      const KeySelectorRef& end, Version version, int limit, int limitBytes) {
	RangeAnswer answer;
	// A selector that runs off the shard stops at the boundary it ran into.
	const std::string from = resolveSelector(store, begin, shard, version).key;
	const std::string to = resolveSelector(store, end, shard, version).key;
	if (from >= to) return answer;
	answer.rows = store.range(from, to, version, std::abs(limit), limitBytes, limit < 0, &answer.more);
	if (answer.rows.empty()) answer.more = false;
	return answer;
}

} // namespace testcluster
