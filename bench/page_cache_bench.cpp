// The page cache's hit path against the kernel's: a 4 KiB read of a page held by AsyncFileCached
// against a pread of the same 4 KiB served from the OS page cache (goal: at most 0.5x its time).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RatioReporter.h"
#include "flow/Actor.h"
#include "flow/Network.h"
#include "flow/ScratchDirectory.h"
#include "qvnrpc/AsyncFileCached.h"
#include "qvnrpc/ScriptedFile.h"

namespace {

constexpr int pageBytes = 4096;

Future<Void> readRepeatedly(benchmark::State* state, Reference<AsyncFileCached> file) {
	std::vector<char> buffer(pageBytes);
	Future<int> warm = file->read(buffer.data(), pageBytes, 0);
	co_await warm;
	for (auto _ : *state) {
		Future<int> n = file->read(buffer.data(), pageBytes, 0);
		co_await n;
		benchmark::DoNotOptimize(buffer.data());
	}
	g_network->stop();
	co_return Void();
}

void BM_CacheHitRead(benchmark::State& state) {
	// A loop runs once; each run of this benchmark gets a network of its own (never freed).
	g_network = newNet2();
	auto under = makeReference<ScriptedFile>("bench", std::string(pageBytes, 'b'));
	auto file = AsyncFileCached::wrap(under, "bench", pageBytes, makeReference<EvictablePageCache>(pageBytes, 1 << 20));
	Future<Void> done = readRepeatedly(&state, file);
	g_network->runLoop();
}

void BM_PreadOsCache(benchmark::State& state) {
	ScratchDirectory dir;
	const std::string name = dir / "page";
	int fd = ::open(name.c_str(), O_RDWR | O_CREAT, 0600);
	std::vector<char> buffer(pageBytes, 'b');
	if (fd < 0 || ::pwrite(fd, buffer.data(), pageBytes, 0) != pageBytes) {
		state.SkipWithError("cannot write the scratch file");
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(::pread(fd, buffer.data(), pageBytes, 0));
	}
	::close(fd);
}

BENCHMARK(BM_CacheHitRead);
BENCHMARK(BM_PreadOsCache);

} // namespace

int main(int argc, char** argv) {
	benchmark::Initialize(&argc, argv);
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.printRatio("BM_CacheHitRead", "BM_PreadOsCache", 0.5);
	benchmark::Shutdown();
	return 0;
}
