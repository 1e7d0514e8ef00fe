// Hot paths of the platform and metrics layers against their raw baselines, in one run:
// the monotonic timer against clock_gettime (goal: at most 1.2x), Counter += against a plain add
// plus now() (goal: at most 3x), and a code-probe hit against std::atomic fetch_add (goal: at
// most 1.5x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>

#include "RatioReporter.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "qvnrpc/metrics/Counter.h"

namespace {

void BM_RawClockGettime(benchmark::State& state) {
	for (auto _ : state) {
		timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		double seconds = ts.tv_sec + ts.tv_nsec * 1e-9;
		benchmark::DoNotOptimize(seconds);
	}
}

void BM_PlatformTimerMonotonic(benchmark::State& state) {
	for (auto _ : state)
		benchmark::DoNotOptimize(platformTimerMonotonic());
}

void BM_PlainAddAndNow(benchmark::State& state) {
	int64_t total = 0;
	for (auto _ : state) {
		total += 1;
		double t = now();
		benchmark::DoNotOptimize(total);
		benchmark::DoNotOptimize(t);
	}
}

void BM_CounterIncrement(benchmark::State& state) {
	CounterCollection cc("Bench");
	Counter counter("increments", cc);
	for (auto _ : state)
		counter += 1;
	benchmark::DoNotOptimize(counter.value());
}

void BM_AtomicFetchAdd(benchmark::State& state) {
	std::atomic<uint32_t> hits{1};
	for (auto _ : state) {
		bool first = hits.fetch_add(1, std::memory_order_relaxed) == 0;
		benchmark::DoNotOptimize(first);
	}
}

void BM_CodeProbeHit(benchmark::State& state) {
	for (auto _ : state)
		CODE_PROBE(true, "Benchmark probe site");
}

BENCHMARK(BM_RawClockGettime);
BENCHMARK(BM_PlatformTimerMonotonic);
BENCHMARK(BM_PlainAddAndNow);
BENCHMARK(BM_CounterIncrement);
BENCHMARK(BM_AtomicFetchAdd);
BENCHMARK(BM_CodeProbeHit);

} // namespace

int main(int argc, char** argv) {
	g_network = newNet2();
	return runBenchmarks(argc, argv,
	                     {
	                         {"Monotonic timer", "BM_PlatformTimerMonotonic", "BM_RawClockGettime", 1.2},
	                         {"Counter +=", "BM_CounterIncrement", "BM_PlainAddAndNow", 3.0},
	                         {"Code probe hit", "BM_CodeProbeHit", "BM_AtomicFetchAdd", 1.5},
	                     });
}
