// A disabled TraceEvent (below MIN_TRACE_SEVERITY) against an enabled one with the same details,
// in one run (goal: at most 0.05x): a disabled event must cost a branch per detail. The trace log
// stays closed, so enabled events are built in full and then dropped by its pre-open limit.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

namespace {

template <Severity severity>
void BM_TraceEvent(benchmark::State& state) {
	int64_t i = 0;
	for (auto _ : state) {
		TraceEvent(severity, "BenchmarkEvent").detail("Index", ++i).detail("Name", "value").detail("Ratio", 0.5);
	}
}

void BM_DisabledTraceEvent(benchmark::State& state) {
	BM_TraceEvent<SevDebug>(state);
}
void BM_EnabledTraceEvent(benchmark::State& state) {
	BM_TraceEvent<SevInfo>(state);
}

BENCHMARK(BM_DisabledTraceEvent);
BENCHMARK(BM_EnabledTraceEvent);

} // namespace

int main(int argc, char** argv) {
	// The severity threshold applies once a network exists.
	g_network = newNet2();
	return runBenchmarks(argc, argv,
	                     {
	                         {"Disabled TraceEvent", "BM_DisabledTraceEvent", "BM_EnabledTraceEvent", 0.05},
	                     });
}
