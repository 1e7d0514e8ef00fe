// Key selectors and range reads inside shards, against a plain sorted list of the keys.
#include "StorageReads.h"

#include <algorithm>

#include "flow/actor/Actor.h"
#include "flow/actor/UnitTest.h"

using namespace testcluster;

namespace {

// Keys a..i at version 10, "c" cleared at 20, shards [, c) [c, g) [g, \xff) [\xff, \xff\xff).
struct Fixture {
	VersionedStore store;
	ShardMap map{ { "c", "g" }, 1, 1 };
	std::vector<std::string> keys{ "a", "b", "c", "d", "e", "f", "g", "h", "i" };

	Fixture() {
		for (const std::string& k : keys) store.set(k, "v" + k, 10);
		store.clear("c", std::string("c\0", 2), 20);
	}
};

// Where a selector lands over all keys: "" before the first, "\xff\xff" after the last.
std::string reference(const std::vector<std::string>& keys, const std::string& key, bool orEqual, int offset) {
	const auto base = orEqual ? std::upper_bound(keys.begin(), keys.end(), key) : std::lower_bound(keys.begin(), keys.end(), key);
	const long index = long(base - keys.begin()) + offset - 1;
	if (index < 0) return "";
	if (index >= long(keys.size())) return std::string(ShardMap::keySpaceEnd);
	return keys[size_t(index)];
}

// The client's walk: ask the shard that owns the selector, continue with its answer.
std::string walk(const Fixture& f, KeySelectorRef selector, Version version, int* hops) {
	std::string key = selector.key.toString();
	*hops = 0;
	while (true) {
		const bool backward = !selector.orEqual && selector.offset <= 0;
		const int shard = backward ? f.map.shardBefore(key) : f.map.shardOf(key);
		SelectorAnswer a = resolveSelector(f.store, selector, f.map.shards()[size_t(shard)], version);
		++*hops;
		if (a.final()) return a.key;
		if (a.key == ShardMap::keySpaceEnd || (a.key.empty() && a.offset <= 0)) return a.key;
		key = a.key;
		selector = KeySelectorRef(StringRef(key), a.orEqual, a.offset);
	}
}

} // namespace

TEST_CASE("/testcluster/storageReads/selectorsAcrossShards") {
	Fixture f;
	std::vector<std::string> live = f.keys;
	live.erase(std::find(live.begin(), live.end(), "c"));
	const struct {
		std::vector<std::string>* keys;
		Version version;
	} versions[] = { { &f.keys, 15 }, { &live, 25 } };
	for (const auto& v : versions) {
		for (const std::string key : { "", "a", "b", "bb", "c", "d", "f", "g", "gg", "i", "z" }) {
			for (bool orEqual : { false, true }) {
				for (int offset = -10; offset <= 10; ++offset) {
					int hops = 0;
					const std::string got = walk(f, KeySelectorRef(StringRef(key), orEqual, offset), v.version, &hops);
					const std::string want = reference(*v.keys, key, orEqual, offset);
					if (got != want) {
						printf("selector %s %d %d at %lld: %s, expected %s\n", key.c_str(), int(orEqual), offset,
						       (long long)v.version, got.c_str(), want.c_str());
						ASSERT(false);
					}
					ASSERT(hops <= 5);
				}
			}
		}
	}
	co_return Void();
}

TEST_CASE("/testcluster/storageReads/answersAtShardEdges") {
	Fixture f;
	const Shard& middle = f.map.shards()[1]; // [c, g): c (until 20), d, e, f
	const struct {
		const char* key;
		bool orEqual;
		int offset;
		SelectorAnswer expected;
	} cases[] = {
		{ "d", false, 1, { "d", true, 0 } },
		{ "e", false, 4, { "g", false, 2 } },   // e, f, then two more past the end
		{ "d", false, 0, { "c", false, 0 } },   // c cleared: runs off the beginning, one key to go
		{ "d", false, -2, { "c", false, -2 } }, // three back from d, none in the shard: three to go
		{ "f", true, 0, { "f", true, 0 } },
		{ "a", false, 1, { "d", true, 0 } },    // before the shard: its first key
	};
	for (const auto& c : cases) {
		const std::string key = c.key;
		const SelectorAnswer got = resolveSelector(f.store, KeySelectorRef(StringRef(key), c.orEqual, c.offset), middle, 25);
		ASSERT(got == c.expected);
	}
	co_return Void();
}

TEST_CASE("/testcluster/storageReads/rangeLimits") {
	Fixture f;
	const Shard& middle = f.map.shards()[1];
	const KeySelectorRef from("a"_sr, false, 1), to("z"_sr, false, 1);
	const struct {
		int limit;
		int limitBytes;
		std::vector<std::string> keys;
		bool more;
	} cases[] = {
		{ 10, 1000, { "d", "e", "f" }, false }, // clamped to the shard, no limit reached
		{ 2, 1000, { "d", "e" }, true },
		{ -2, 1000, { "f", "e" }, true },
		{ 3, 1000, { "d", "e", "f" }, false },  // exactly the rows: nothing was cut
		{ 10, 1, { "d" }, true },               // the row that crosses the byte limit is kept
	};
	for (const auto& c : cases) {
		RangeAnswer a = readRange(f.store, middle, from, to, 25, c.limit, c.limitBytes);
		std::vector<std::string> keys;
		for (const Row& r : a.rows) keys.push_back(r.key);
		ASSERT(keys == c.keys);
		ASSERT_EQ(a.more, c.more);
	}
	// Selectors that meet after resolving read nothing and never say more.
	RangeAnswer empty = readRange(f.store, middle, KeySelectorRef("f"_sr, true, 1), KeySelectorRef("e"_sr, false, 1),
	                              25, 1, 1000);
	ASSERT(empty.rows.empty() && !empty.more);
	co_return Void();
}
