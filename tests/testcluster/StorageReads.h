// What a storage server computes for key selectors and range reads within one of its shards:
// pure functions of the data, the shard and the version.
#pragma once

#include <string>
#include <vector>

#include "ShardMap.h"
#include "VersionedStore.h"
#include "qvnclient/types/KeySelector.h"

namespace testcluster {

// A selector's answer: (k, true, 0) when it lands on k inside the shard; (end, false, r) when it
// runs off the shard's end with r keys still to go; (begin, false, 1 - r) off its beginning.
struct SelectorAnswer {
	std::string key;
	bool orEqual = false;
	int offset = 0;

	bool final() const { return orEqual && offset == 0; }
	bool operator==(const SelectorAnswer&) const = default;
};

SelectorAnswer resolveSelector(const VersionedStore& store, const KeySelectorRef& selector, const Shard& shard,
                               Version version);

struct RangeAnswer {
	std::vector<Row> rows;
	bool more = false;
};

// The rows between the two selectors, each clamped to the shard: ascending, or descending for a
// negative `limit`; at most |limit| rows, `more` only when a limit cut rows.
RangeAnswer readRange(const VersionedStore& store, const Shard& shard, const KeySelectorRef& begin,
                      const KeySelectorRef& end, Version version, int limit, int limitBytes);

} // namespace testcluster
