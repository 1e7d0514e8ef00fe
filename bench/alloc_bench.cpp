// Allocation benchmarks against the C library's malloc/free as the baseline, run in one program
// so the ratios compare like with like: FastAllocator<64> (goal: at most 0.5x) and arena
// allocations of 8 to 64 bytes (goal: at most 0.25x). Each iteration takes a batch of blocks and
// then gives them all back, the way a burst of small objects lives and dies.
#include "RatioReporter.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "flow/memory/Arena.h"
#include "flow/memory/FastAlloc.h"

namespace {

constexpr int kBatch = 256;
// Sizes cycled through by the arena comparison.
constexpr int kSmallSizes[] = {8, 24, 16, 64, 40, 8, 32, 56};
constexpr int kSizeCount = int(std::size(kSmallSizes));

void BM_FastAllocator64(benchmark::State& state) {
	void* blocks[kBatch];
	for (auto _ : state) {
		for (void*& block : blocks)
			block = FastAllocator<64>::allocate();
		benchmark::DoNotOptimize(blocks);
		for (void* block : blocks)
			FastAllocator<64>::release(block);
	}
	state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Malloc64(benchmark::State& state) {
	void* blocks[kBatch];
	for (auto _ : state) {
		for (void*& block : blocks)
			block = malloc(64);
		benchmark::DoNotOptimize(blocks);
		for (void* block : blocks)
			free(block);
	}
	state.SetItemsProcessed(state.iterations() * kBatch);
}

// Keeps the batch's pointers as the malloc baseline does, and lets the compiler see them once per
// batch as there: a compiler barrier after each allocation would reload the arena's head every
// time, a cost the baseline does not pay.
void BM_ArenaSmall(benchmark::State& state) {
	void* blocks[kBatch];
	for (auto _ : state) {
		Arena arena;
		for (int i = 0; i < kBatch; ++i)
			blocks[i] = arena.allocate(kSmallSizes[i % kSizeCount]);
		benchmark::DoNotOptimize(blocks);
	}
	state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocSmall(benchmark::State& state) {
	void* blocks[kBatch];
	for (auto _ : state) {
		for (int i = 0; i < kBatch; ++i)
			blocks[i] = malloc(kSmallSizes[i % kSizeCount]);
		benchmark::DoNotOptimize(blocks);
		for (void* block : blocks)
			free(block);
	}
	state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_FastAllocator64);
BENCHMARK(BM_Malloc64);
BENCHMARK(BM_ArenaSmall);
BENCHMARK(BM_MallocSmall);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"FastAllocator<64>", "BM_FastAllocator64", "BM_Malloc64", 0.5},
	                         {"Arena 8-64 bytes", "BM_ArenaSmall", "BM_MallocSmall", 0.25},
	                     });
}
