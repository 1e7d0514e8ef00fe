// The location cache's operations over its map of key ranges to shared location lists: point and
// range lookups (tenant-relative), eviction before each insertion, and the two invalidations. The
// database context holds the map and calls these with its own location type; they know nothing
// of storage servers, so that tests drive them with any counted value.
#pragma once

#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/util/Reference.h"
#include "qvnclient/database/CoalescedKeyRangeMap.h"
#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnrpc/rpc/TenantInfo.h"

// One cached shard as lookups return it: its range (tenant-relative when a tenant was given) and
// the servers that serve it.
template <class Loc>
struct KeyRangeLocation {
	KeyRange range;
	Reference<Loc> locations;

	KeyRangeLocation() = default;
	KeyRangeLocation(KeyRangeRef range, Reference<Loc> locations) : range(range), locations(std::move(locations)) {}
};

// At most this many evictions precede one insertion, bounding the work one reply can cause.
inline constexpr int maxEvictionsPerInsertion = 100;

namespace location_cache {

template <class Loc>
using Map = CoalescedKeyRangeMap<Reference<Loc>>;

// The tenant's prefix when the tenant names one; a named tenant without a prefix is a fault.
inline Optional<KeyRef> tenantPrefix(const TenantInfo& tenant) {
	if (tenant.tenantId == TenantInfo::INVALID_TENANT) return Optional<KeyRef>();
	ASSERT(tenant.prefix.present());
	if (!tenant.prefix.present()) throw internal_error();
	return tenant.prefix;
}

inline KeyRef applyPrefix(const Optional<KeyRef>& prefix, KeyRef key, Arena& arena) {
	if (!prefix.present() || prefix.get().empty()) return key;
	return key.withPrefix(prefix.get(), arena);
}

template <class Loc>
Optional<KeyRangeLocation<Loc>> lookup(const Map<Loc>& map, const TenantInfo& tenant, KeyRef key, Reverse isBackward) {
	Arena arena;
	Optional<KeyRef> prefix = tenantPrefix(tenant);
	key = applyPrefix(prefix, key, arena);
	auto entry = isBackward ? map.rangeContainingKeyBefore(key) : map.rangeContaining(key);
	if (!entry.value()) return Optional<KeyRangeLocation<Loc>>();
	return KeyRangeLocation<Loc>(entry.range().removePrefix(prefix), entry.value());
}

template <class Loc>
bool lookupRange(const Map<Loc>& map, const TenantInfo& tenant, KeyRangeRef range,
                 std::vector<KeyRangeLocation<Loc>>& result, int limit, Reverse reverse) {
	result.clear();
	Arena arena;
	Optional<KeyRef> prefix = tenantPrefix(tenant);
	KeyRangeRef keys(applyPrefix(prefix, range.begin, arena), applyPrefix(prefix, range.end, arena));
	auto first = map.rangeContaining(keys.begin);
	auto last = map.rangeContainingKeyBefore(keys.end);
	auto entry = reverse ? last : first;
	const auto& stop = reverse ? first : last;
	while (entry.value()) {
		result.emplace_back((entry.range() & keys).removePrefix(prefix), entry.value());
		if (int(result.size()) == limit || entry == stop) return true;
		if (reverse)
			--entry;
		else
			++entry;
	}
	CODE_PROBE(result.size(), "had some but not all cached locations");
	result.clear();
	return false;
}

// Evicts random ranges while more than `bound` remain (at most maxEvictionsPerInsertion of them),
// then stores `locations` over `keys`.
template <class Loc>
void store(Map<Loc>& map, KeyRangeRef keys, const Reference<Loc>& locations, int bound) {
	for (int evicted = 0; map.entryCount() - 1 > bound && evicted < maxEvictionsPerInsertion; ++evicted) {
		CODE_PROBE(true, "NativeAPI storage server locationCache entry evicted");
		int index = deterministicRandom()->uniformInt(0, map.entryCount() - 1);
		auto victim = map.entryAt(index);
		map.insert(victim.range(), Reference<Loc>());
	}
	map.insert(keys, locations);
}

// Empties the value of the entry holding the key (or the key before it) in place.
template <class Loc>
void invalidate(Map<Loc>& map, const Optional<KeyRef>& prefix, KeyRef key, Reverse isBackward) {
	Arena arena;
	key = applyPrefix(prefix, key, arena);
	auto entry = isBackward ? map.rangeContainingKeyBefore(key) : map.rangeContaining(key);
	entry.value() = Reference<Loc>();
}

// Empties every shard that overlaps the range, widened to whole shards.
template <class Loc>
void invalidateRange(Map<Loc>& map, const Optional<KeyRef>& prefix, KeyRangeRef range) {
	Arena arena;
	KeyRef begin = applyPrefix(prefix, range.begin, arena);
	KeyRef end = applyPrefix(prefix, range.end, arena);
	Key from(map.rangeContaining(begin).begin());
	Key to(end >= map.mapEnd() ? map.mapEnd() : Key(map.lowerBound(end).begin()));
	map.insert(KeyRangeRef(from, to), Reference<Loc>());
}

} // namespace location_cache
