// The locality set's restriction cache: restricting a 1,000-entry set to one zone when the answer
// is cached (a hit) against computing it (a miss, the baseline). Prints the ratio (goal <= 0.05,
// a hit at least 20x faster).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "RatioReporter.h"
#include "qvnrpc/replication/LocalitySet.h"

namespace {
constexpr int entryCount = 1000;
constexpr int zoneCount = 100;

// 1,000 localities over 100 zones; the benchmarks restrict subsets of it.
LocalityGroup& group() {
	static LocalityGroup* const g = [] {
		auto* built = new LocalityGroup();
		for (int i = 0; i < entryCount; ++i) {
			LocalityData locality;
			locality.set("zoneid"_sr, Key(StringRef("z" + std::to_string(i % zoneCount))));
			locality.set("machineid"_sr, Key(StringRef("m" + std::to_string(i))));
			built->addLocality(locality);
		}
		return built;
	}();
	return *g;
}

void BM_RestrictToCacheHit(benchmark::State& state) {
	Reference<LocalitySet> set = group().subset(group().entries());
	const int zoneKey = set->keyIndexOf("zoneid");
	const int value = group().values()->indexOf("z7");
	set->restrictTo(zoneKey, value);
	for (auto _ : state)
		benchmark::DoNotOptimize(set->restrictTo(zoneKey, value).getPtr());
}
BENCHMARK(BM_RestrictToCacheHit);

// Each zone once per set, then a fresh set, so every timed restriction misses.
void BM_RestrictToCacheMiss(benchmark::State& state) {
	Reference<LocalitySet> set = group().subset(group().entries());
	const int zoneKey = set->keyIndexOf("zoneid");
	std::vector<int> zoneValues;
	for (int z = 0; z < zoneCount; ++z)
		zoneValues.push_back(group().values()->indexOf("z" + std::to_string(z)));
	int zone = 0;
	for (auto _ : state) {
		if (zone == zoneCount) {
			state.PauseTiming();
			set = group().subset(group().entries());
			zone = 0;
			state.ResumeTiming();
		}
		benchmark::DoNotOptimize(set->restrictTo(zoneKey, zoneValues[zone++]).getPtr());
	}
}
BENCHMARK(BM_RestrictToCacheMiss);
} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"restrictTo cache hit vs miss", "BM_RestrictToCacheHit", "BM_RestrictToCacheMiss", 0.05},
	                     });
}
