// 100,000 random sets into a write map against the same inserts into std::map as the baseline
// (goal: at most 3x), and the same sets with a read iterator opened before each, which freezes
// the current tree so that every set must copy-on-write its path (goal: at most 1.5x the plain run).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "flow/actor/DeterministicRandom.h"
#include "qvnclient/ryw/WriteMap.h"

namespace {

constexpr int kSets = 100000;

struct Keys {
	Arena arena;
	std::vector<StringRef> keys;
	Keys() {
		Reference<IRandom> random = makeReference<DeterministicRandom>(uint32_t(1));
		for (int i = 0; i < kSets; ++i) keys.push_back(StringRef(arena, random->randomUID().toString()));
	}
};

const Keys& keys() {
	static const Keys k;
	return k;
}

void BM_StdMapInserts(benchmark::State& state) {
	const Keys& k = keys();
	for (auto _ : state) {
		std::map<StringRef, StringRef> map;
		for (const StringRef& key : k.keys) map[key] = key;
		benchmark::DoNotOptimize(map.size());
	}
}

void BM_WriteMapSets(benchmark::State& state) {
	const Keys& k = keys();
	for (auto _ : state) {
		Arena arena;
		WriteMap map(&arena);
		for (const StringRef& key : k.keys) map.recordWrite(key, MutationRef::SetValue, key, true);
		benchmark::DoNotOptimize(map.empty());
	}
}

void BM_WriteMapSetsUnderIterators(benchmark::State& state) {
	const Keys& k = keys();
	for (auto _ : state) {
		Arena arena;
		WriteMap map(&arena);
		for (const StringRef& key : k.keys) {
			WriteMap::iterator reader(&map);
			map.recordWrite(key, MutationRef::SetValue, key, true);
		}
		benchmark::DoNotOptimize(map.empty());
	}
}

BENCHMARK(BM_StdMapInserts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMapSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMapSetsUnderIterators)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"WriteMap sets", "BM_WriteMapSets", "BM_StdMapInserts", 3.0},
	                         {"WriteMap sets under open iterators", "BM_WriteMapSetsUnderIterators",
	                          "BM_WriteMapSets", 1.5},
	                     });
}
