// The location cache by example: a seeded differential run against a plain sorted-vector boundary
// list (insertions with eviction, both invalidations, forward, backward, limited and tenant
// lookups), then the small cases where the exact boundaries matter.
#include "qvnclient/database/LocationCache.h"

#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/UnitTest.h"

namespace {

struct Loc : ThreadUnsafeReferenceCounted<Loc> {
	int id;
	explicit Loc(int id) : id(id) {}
};
using CacheMap = location_cache::Map<Loc>;

const std::string mapEnd = "\xff\xff";

int idOf(const Reference<Loc>& r) {
	return r ? r->id : 0;
}

// The same boundary list, kept in a sorted vector and searched linearly.
struct NaiveMap {
	std::vector<std::pair<std::string, Reference<Loc>>> entries{ { "", {} }, { mapEnd, {} } };

	size_t holding(const std::string& k) const {
		size_t i = 0;
		while (i + 1 < entries.size() && entries[i + 1].first <= k)
			++i;
		return i;
	}
	size_t firstNotBelow(const std::string& k) const {
		size_t i = 0;
		while (entries[i].first < k)
			++i;
		return i;
	}
	size_t before(const std::string& k) const {
		size_t i = firstNotBelow(k);
		return entries[i].first.empty() ? i : i - 1;
	}
	void insert(const std::string& b, const std::string& e, Reference<Loc> v) {
		if (b == e) return;
		size_t first = firstNotBelow(b), last = firstNotBelow(e);
		std::vector<std::pair<std::string, Reference<Loc>>> added;
		if (e != mapEnd) {
			if (entries[last].first != e && entries[last - 1].second != v)
				added.emplace_back(e, entries[last - 1].second);
			else if (entries[last].second == v && entries[last].first != mapEnd)
				++last;
		}
		if (b.empty() || entries[first - 1].second != v) added.emplace_back(b, v);
		entries.erase(entries.begin() + first, entries.begin() + last);
		for (auto& a : added) {
			size_t at = firstNotBelow(a.first);
			entries.insert(entries.begin() + at, a);
		}
	}
	void store(const std::string& b, const std::string& e, Reference<Loc> v, int bound) {
		for (int n = 0; int(entries.size()) - 1 > bound && n < maxEvictionsPerInsertion; ++n) {
			size_t i = size_t(deterministicRandom()->uniformInt(0, int(entries.size()) - 1));
			insert(entries[i].first, entries[i + 1].first, {});
		}
		insert(b, e, v);
	}
	std::pair<std::string, std::string> rangeOf(size_t i) const { return { entries[i].first, entries[i + 1].first }; }
};

std::vector<std::pair<std::string, int>> boundariesOf(const CacheMap& map) {
	std::vector<std::pair<std::string, int>> out;
	for (auto i = map.begin();; ++i) {
		out.emplace_back(i.begin().toString(), idOf(i.value()));
		if (i.atMapEnd()) break;
	}
	return out;
}

std::vector<std::pair<std::string, int>> boundariesOf(const NaiveMap& naive) {
	std::vector<std::pair<std::string, int>> out;
	for (auto& e : naive.entries)
		out.emplace_back(e.first, idOf(e.second));
	return out;
}

std::string randomKey(const std::string& prefix) {
	int length = deterministicRandom()->uniformInt(0, 3);
	std::string key = prefix;
	for (int i = 0; i < length; ++i)
		key += char('a' + deterministicRandom()->uniformInt(0, 4));
	return key;
}

// Tenant-relative form of a cached range, as lookups promise it.
std::pair<std::string, std::string> relative(const std::pair<std::string, std::string>& r, const std::string& p) {
	if (p.empty()) return r;
	return { r.first.starts_with(p) ? r.first.substr(p.size()) : "",
		     r.second.starts_with(p) ? r.second.substr(p.size()) : mapEnd };
}

TenantInfo tenantWith(const std::string& prefix, Arena& arena) {
	TenantInfo t;
	if (!prefix.empty()) {
		t.tenantId = 7;
		t.prefix = StringRef(arena, prefix);
	}
	return t;
}

} // namespace

TEST_CASE("/qvnclient/database/LocationCache/differential") {
	CacheMap cache{ Reference<Loc>(), Key(mapEnd) };
	NaiveMap naive;
	int nextId = 1;
	for (int step = 0; step < 3000; ++step) {
		int op = deterministicRandom()->uniformInt(0, 6);
		std::string prefix = (deterministicRandom()->uniformInt(0, 2) == 1) ? "" : "b";
		std::string a = randomKey(prefix), b = randomKey(prefix);
		if (b < a) std::swap(a, b);
		Arena arena;
		TenantInfo tenant = tenantWith(prefix, arena);
		Optional<KeyRef> tenantPrefix = prefix.empty() ? Optional<KeyRef>() : Optional<KeyRef>(StringRef(prefix));
		Reverse reverse((deterministicRandom()->uniformInt(0, 2) == 1));
		if (op <= 1) {
			int bound = deterministicRandom()->uniformInt(0, 12);
			Reference<Loc> loc(new Loc(nextId++));
			uint32_t seed = deterministicRandom()->rawUInt32();
			seedDeterministicRandom(int32_t(seed));
			location_cache::store(cache, KeyRangeRef(StringRef(a), StringRef(b)), loc, bound);
			seedDeterministicRandom(int32_t(seed));
			naive.store(a, b, loc, bound);
		} else if (op == 2) {
			location_cache::invalidate(cache, tenantPrefix, StringRef(a.substr(prefix.size())), reverse);
			size_t i = reverse ? naive.before(a) : naive.holding(a);
			naive.entries[i].second = Reference<Loc>();
		} else if (op == 3) {
			location_cache::invalidateRange(cache, tenantPrefix,
			                                KeyRangeRef(StringRef(a.substr(prefix.size())), StringRef(b.substr(prefix.size()))));
			std::string from = naive.entries[naive.holding(a)].first;
			std::string to = naive.entries[naive.firstNotBelow(b)].first;
			naive.insert(from, to, {});
		} else if (op == 4) {
			auto got = location_cache::lookup(cache, tenant, StringRef(a.substr(prefix.size())), reverse);
			size_t i = reverse ? naive.before(a) : naive.holding(a);
			ASSERT_EQ(got.present(), bool(naive.entries[i].second));
			if (got.present()) {
				auto want = relative(naive.rangeOf(i), prefix);
				ASSERT_EQ(got.get().range.begin.toString(), want.first);
				ASSERT_EQ(got.get().range.end.toString(), want.second);
				ASSERT_EQ(got.get().locations->id, naive.entries[i].second->id);
			}
		} else if (a != b) {
			int limit = deterministicRandom()->uniformInt(-1, 4);
			std::vector<KeyRangeLocation<Loc>> got;
			bool answered = location_cache::lookupRange(
			    cache, tenant, KeyRangeRef(StringRef(a.substr(prefix.size())), StringRef(b.substr(prefix.size()))), got,
			    limit, reverse);
			// Walk the naive list the same way.
			size_t first = naive.holding(a), last = naive.before(b);
			std::vector<std::pair<std::string, std::string>> want;
			bool complete = true;
			for (size_t n = 0; n <= last - first; ++n) {
				size_t i = reverse ? last - n : first + n;
				if (!naive.entries[i].second) {
					complete = false;
					break;
				}
				auto r = naive.rangeOf(i);
				want.push_back(relative({ std::max(r.first, a), std::min(r.second, b) }, prefix));
				if (int(want.size()) == limit) break;
			}
			ASSERT_EQ(answered, complete);
			ASSERT_EQ(got.size(), complete ? want.size() : size_t(0));
			for (size_t i = 0; i < got.size(); ++i) {
				ASSERT_EQ(got[i].range.begin.toString(), want[i].first);
				ASSERT_EQ(got[i].range.end.toString(), want[i].second);
			}
		}
		ASSERT(boundariesOf(cache) == boundariesOf(naive));
		ASSERT_EQ(cache.entryCount(), int(naive.entries.size()));
	}
	co_return Void();
}

TEST_CASE("/qvnclient/database/LocationCache/edges") {
	auto loc = [](int id) { return Reference<Loc>(new Loc(id)); };
	auto ranges = [](const CacheMap& m) { return m.entryCount() - 1; };
	TenantInfo none;
	Arena arena;

	// A new cache answers nothing.
	CacheMap fresh;
	std::vector<KeyRangeLocation<Loc>> result;
	ASSERT(!location_cache::lookup(fresh, none, "a"_sr, Reverse::False).present());
	ASSERT(!location_cache::lookupRange(fresh, none, KeyRangeRef("a"_sr, "b"_sr), result, 0, Reverse::False));
	ASSERT(result.empty());

	// Shards [b,d) [d,f) [f,h): boundary lookups, limits and clipping.
	CacheMap m;
	for (auto [b, e, id] : std::vector<std::tuple<const char*, const char*, int>>{ { "b", "d", 1 }, { "d", "f", 2 }, { "f", "h", 3 } })
		location_cache::store(m, KeyRangeRef(StringRef(std::string_view(b)), StringRef(std::string_view(e))), loc(id), 1000);
	ASSERT_EQ(ranges(m), 5);
	ASSERT_EQ(location_cache::lookup(m, none, "d"_sr, Reverse::False).get().locations->id, 2);
	ASSERT_EQ(location_cache::lookup(m, none, "d"_sr, Reverse::True).get().locations->id, 1);
	ASSERT(!location_cache::lookup(m, none, ""_sr, Reverse::True).present()); // the first range, uncached
	ASSERT(location_cache::lookupRange(m, none, KeyRangeRef("c"_sr, "g"_sr), result, 2, Reverse::False));
	ASSERT(result.size() == 2 && result[0].range == KeyRangeRef("c"_sr, "d"_sr) && result[1].locations->id == 2);
	ASSERT(location_cache::lookupRange(m, none, KeyRangeRef("c"_sr, "g"_sr), result, 2, Reverse::True));
	ASSERT(result.size() == 2 && result[0].range == KeyRangeRef("f"_sr, "g"_sr) && result[1].locations->id == 2);

	// A hole in the middle answers false with an empty result.
	location_cache::invalidate(m, Optional<KeyRef>(), "e"_sr, Reverse::False);
	ASSERT_EQ(ranges(m), 5); // emptied in place
	ASSERT(!location_cache::lookupRange(m, none, KeyRangeRef("c"_sr, "g"_sr), result, 0, Reverse::False));
	ASSERT(result.empty());

	// Storing over the emptied shard between two cached ones keeps the count; emptying a cached
	// shard between two empty ranges merges the three.
	location_cache::store(m, KeyRangeRef("d"_sr, "f"_sr), loc(4), 1000);
	ASSERT_EQ(ranges(m), 5);
	CacheMap single;
	location_cache::store(single, KeyRangeRef("b"_sr, "c"_sr), loc(5), 1000);
	ASSERT_EQ(ranges(single), 3); // inside an empty range: one becomes three
	single.insert(KeyRangeRef("b"_sr, "c"_sr), Reference<Loc>());
	ASSERT_EQ(ranges(single), 1);

	// A range invalidation inside one shard empties the whole shard.
	location_cache::invalidateRange(m, Optional<KeyRef>(), KeyRangeRef("d1"_sr, "d2"_sr));
	ASSERT(!location_cache::lookup(m, none, "e"_sr, Reverse::False).present());
	ASSERT(location_cache::lookup(m, none, "c"_sr, Reverse::False).present());

	// Tenant-relative ends: a shard reaching below and beyond the tenant's keys.
	CacheMap t;
	location_cache::store(t, KeyRangeRef("a"_sr, "c"_sr), loc(6), 1000);
	TenantInfo tenant;
	tenant.tenantId = 1;
	tenant.prefix = "b"_sr;
	auto shard = location_cache::lookup(t, tenant, "x"_sr, Reverse::False).get();
	ASSERT(shard.range == KeyRangeRef(""_sr, "\xff\xff"_sr));

	// A bound of 0 evicts down to one range before storing.
	location_cache::store(m, KeyRangeRef("x"_sr, "y"_sr), loc(7), 0);
	ASSERT(ranges(m) <= 3);
	co_return Void();
}
