// The location cache: point lookups over 100,000 cached shards against std::map::upper_bound on
// the same boundary keys (goal: at most 2x), and one insertion with its eviction when the cache is
// full at a bound of 100,000 against a bound of 10,000 (goal: at most 2x, eviction stays
// logarithmic).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "flow/actor/DeterministicRandom.h"
#include "qvnclient/database/LocationCache.h"

namespace {

struct Shard : ThreadUnsafeReferenceCounted<Shard> {};
using Cache = location_cache::Map<Shard>;

constexpr int kShards = 100000;

std::string keyOf(int i) {
	char text[16];
	std::snprintf(text, sizeof(text), "k%08d", i);
	return text;
}

struct Fixture {
	std::vector<std::string> keys;
	std::vector<std::string> queries;
	Fixture() {
		for (int i = 0; i <= kShards; ++i)
			keys.push_back(keyOf(i * 10));
		Reference<IRandom> random = makeReference<DeterministicRandom>(uint32_t(1));
		for (int i = 0; i < 4096; ++i)
			queries.push_back(keyOf(random->uniformInt(0, kShards * 10)));
	}
};

const Fixture& fixture() {
	static const Fixture f;
	return f;
}

void fill(Cache& cache, int shards) {
	const Fixture& f = fixture();
	for (int i = 0; i < shards; ++i)
		location_cache::store(cache, KeyRangeRef(StringRef(f.keys[i]), StringRef(f.keys[i + 1])),
		                      makeReference<Shard>(), 1 << 30);
}

void BM_StdMapUpperBound(benchmark::State& state) {
	const Fixture& f = fixture();
	std::map<std::string, int> map;
	for (int i = 0; i < kShards; ++i)
		map[f.keys[i]] = i;
	size_t q = 0;
	for (auto _ : state) {
		auto it = map.upper_bound(f.queries[q++ & 4095]);
		benchmark::DoNotOptimize(it);
	}
}

void BM_GetCachedLocation(benchmark::State& state) {
	const Fixture& f = fixture();
	Cache cache;
	fill(cache, kShards);
	TenantInfo none;
	size_t q = 0;
	for (auto _ : state) {
		auto found = location_cache::lookup(cache, none, StringRef(f.queries[q++ & 4095]), Reverse::False);
		benchmark::DoNotOptimize(found);
	}
}

// One insertion into a cache already at its bound: evictions first, then the store. The cache
// holds cached shards between uncached gaps, as a cache that has been evicting for a while does,
// so that an eviction of a shard merges it with its gaps and each insertion evicts a few ranges.
void setCachedLocationAtBound(benchmark::State& state, int bound) {
	Cache cache;
	for (int i = 0; 2 * i + 1 < bound; ++i)
		location_cache::store(cache, KeyRangeRef(StringRef(keyOf(20 * i)), StringRef(keyOf(20 * i + 10))),
		                      makeReference<Shard>(), 1 << 30);
	seedDeterministicRandom(1);
	std::vector<std::string> inside;
	Reference<IRandom> random = makeReference<DeterministicRandom>(uint32_t(2));
	for (int i = 0; i < 4096; ++i)
		inside.push_back(keyOf(random->uniformInt(0, bound * 10)));
	size_t q = 0;
	for (auto _ : state) {
		const std::string& key = inside[q++ & 4095];
		std::string end = key + "5";
		location_cache::store(cache, KeyRangeRef(StringRef(key), StringRef(end)), makeReference<Shard>(), bound);
	}
}

void BM_SetCachedLocationAt100000(benchmark::State& state) {
	setCachedLocationAtBound(state, 100000);
}
void BM_SetCachedLocationAt10000(benchmark::State& state) {
	setCachedLocationAtBound(state, 10000);
}

BENCHMARK(BM_StdMapUpperBound);
BENCHMARK(BM_GetCachedLocation);
BENCHMARK(BM_SetCachedLocationAt100000);
BENCHMARK(BM_SetCachedLocationAt10000);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"Location cache lookup", "BM_GetCachedLocation", "BM_StdMapUpperBound", 2.0},
	                         {"Location cache insertion at 10^5", "BM_SetCachedLocationAt100000",
	                          "BM_SetCachedLocationAt10000", 2.0},
	                     });
}
