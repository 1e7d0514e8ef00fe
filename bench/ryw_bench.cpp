// Reads of a read-your-writes transaction that its caches answer, against plain containers holding
// the same data: 1M gets of keys set inside a cleared range of 100,000 keys against std::map::find
// (goal: at most 5x), a range read of that range each way against copying the map into a vector
// (goal: at most 8x), and a 100,000-row range read from the snapshot cache against appending the
// same rows to a vector (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "flow/net/Network.h"
#include "qvnclient/ryw/ReadYourWritesTransaction.h"
#include "support/FakeRywNative.h"

namespace {

constexpr int kKeys = 100000;
constexpr int kGets = 1000000;

std::string keyOf(int i) {
	char buf[16];
	std::snprintf(buf, sizeof(buf), "k%08d", i);
	return buf;
}

struct Written {
	FakeRywStore store;
	Reference<ReadYourWritesTransaction> tr;
	std::map<std::string, std::string> plain;
	std::vector<std::string> keys;

	// Every key set inside a cleared range (`viaCache` false), or read once into the snapshot cache.
	explicit Written(bool viaCache) {
		if (!g_network) g_network = newNet2();
		for (int i = 0; i < kKeys; ++i) {
			keys.push_back(keyOf(i));
			plain[keys.back()] = "value";
		}
		if (viaCache) store.data = plain;
		tr = Reference<ReadYourWritesTransaction>(
		    new ReadYourWritesTransaction(std::unique_ptr<RywNative>(new FakeRywNative(&store))));
		if (viaCache) {
			tr->getRange(KeyRangeRef("k"_sr, "l"_sr), GetRangeLimits());
			return;
		}
		tr->clear(KeyRangeRef("k"_sr, "l"_sr));
		for (const std::string& k : keys)
			tr->set(StringRef(k), "value"_sr);
	}
};

void BM_StdMapFind(benchmark::State& state) {
	Written w(false);
	for (auto _ : state) {
		for (int i = 0; i < kGets; ++i)
			benchmark::DoNotOptimize(w.plain.find(w.keys[i % kKeys]));
	}
}

void BM_RywGet(benchmark::State& state) {
	Written w(false);
	std::vector<Key> keys;
	for (const std::string& k : w.keys)
		keys.push_back(Key(StringRef(k)));
	for (auto _ : state) {
		for (int i = 0; i < kGets; ++i)
			benchmark::DoNotOptimize(w.tr->get(keys[i % kKeys]));
	}
}

void BM_StdMapCopy(benchmark::State& state) {
	Written w(false);
	for (auto _ : state) {
		std::vector<std::pair<std::string, std::string>> rows(w.plain.begin(), w.plain.end());
		benchmark::DoNotOptimize(rows.data());
	}
}

void BM_RywRangeOverWrites(benchmark::State& state) {
	Written w(false);
	const Reverse reverse(state.range(0) != 0);
	for (auto _ : state)
		benchmark::DoNotOptimize(
		    w.tr->getRange(KeyRangeRef("k"_sr, "l"_sr), GetRangeLimits(), Snapshot::False, reverse));
}

void BM_AppendRows(benchmark::State& state) {
	Written w(true);
	Arena arena;
	std::vector<KeyValueRef> source;
	for (auto& [k, v] : w.plain)
		source.push_back(KeyValueRef(StringRef(arena, StringRef(k)), StringRef(arena, StringRef(v))));
	for (auto _ : state) {
		Standalone<VectorRef<KeyValueRef>> rows;
		for (const KeyValueRef& row : source)
			rows.push_back(rows.arena(), row);
		benchmark::DoNotOptimize(rows.begin());
	}
}

void BM_RywRangeFromCache(benchmark::State& state) {
	Written w(true);
	for (auto _ : state)
		benchmark::DoNotOptimize(w.tr->getRange(KeyRangeRef("k"_sr, "l"_sr), GetRangeLimits(), Snapshot::True));
}

BENCHMARK(BM_StdMapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RywGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RywRangeOverWrites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RywRangeFromCache)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"RYW gets of written keys", "BM_RywGet", "BM_StdMapFind", 5.0},
	                         {"RYW forward range over writes", "BM_RywRangeOverWrites/0", "BM_StdMapCopy", 8.0},
	                         {"RYW reverse range over writes", "BM_RywRangeOverWrites/1", "BM_StdMapCopy", 8.0},
	                         {"RYW range from the snapshot cache", "BM_RywRangeFromCache", "BM_AppendRows", 3.0},
	                     });
}
