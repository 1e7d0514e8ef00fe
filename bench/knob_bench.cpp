// Reading a client knob through CLIENT_KNOBS, which asks on every read for the client knob set of
// the process-wide collection (remembered after the first read, forgotten when a new collection
// is installed), against a read through a plain pointer to the same knob set, reloaded on every
// read as a global would be, as the baseline (goal: at most 5x).
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

void BM_PlainPointerRead(benchmark::State& state) {
	const ClientKnobs* knobs = CLIENT_KNOBS;
	for (auto _ : state) {
		benchmark::DoNotOptimize(knobs); // the pointer is reloaded each time, as a global would be
		int value = knobs->TOO_MANY;
		benchmark::DoNotOptimize(value);
	}
}

void BM_ClientKnobsRead(benchmark::State& state) {
	for (auto _ : state) {
		int value = CLIENT_KNOBS->TOO_MANY;
		benchmark::DoNotOptimize(value);
	}
}

BENCHMARK(BM_PlainPointerRead);
BENCHMARK(BM_ClientKnobsRead);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"CLIENT_KNOBS read", "BM_ClientKnobsRead", "BM_PlainPointerRead", 5.0},
	                     });
}
