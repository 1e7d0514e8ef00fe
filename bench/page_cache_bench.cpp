// The page cache against the kernel: a 4 KiB read of a page held by AsyncFileCached against a
// pread of the same 4 KiB served from the OS page cache (goal: at most 0.5x its time), and a cold
// sequential 64 MiB read through a fresh 64 KiB-page cache over the thread-pool file, with the file
// dropped from the OS cache first, against direct 64 KiB kernel-AIO reads, one at a time (goal: at
// most 1.5x).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "qvnrpc/file/AsyncFileCached.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "support/ScratchDirectory.h"
#include "support/ScriptedFile.h"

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

constexpr int largePage = 65536;
constexpr int64_t coldBytes = 64 << 20;

// The 64 MiB file both cold reads use, written once.
const std::string& coldFile() {
	static ScratchDirectory dir;
	static const std::string name = [] {
		std::string path = dir / "cold";
		int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		std::vector<char> chunk(largePage, 'c');
		for (int64_t at = 0; fd >= 0 && at < coldBytes; at += largePage)
			if (::pwrite(fd, chunk.data(), largePage, at) != largePage) break;
		::fsync(fd);
		::close(fd);
		return path;
	}();
	return name;
}

void dropFromOsCache(const std::string& name) {
	int fd = ::open(name.c_str(), O_RDONLY);
	if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
	::close(fd);
}

Future<Void> readColdThroughCache(benchmark::State* state) {
	std::vector<char> buffer(largePage);
	Optional<Error> err;
	try {
		for (auto _ : *state) {
			// A fresh cache, and the file dropped from the OS cache: every page comes from the disk.
			dropFromOsCache(coldFile());
			Future<Reference<IAsyncFile>> opening = AsyncFileEIO::open(
			    coldFile(), IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_UNBUFFERED | IAsyncFile::OPEN_UNCACHED, 0);
			Reference<IAsyncFile> under = co_await opening;
			auto file = AsyncFileCached::wrap(under, coldFile(), coldBytes,
			                                  makeReference<EvictablePageCache>(largePage, 64 * largePage));
			for (int64_t at = 0; at < coldBytes; at += largePage) {
				Future<int> n = file->read(buffer.data(), largePage, at);
				co_await n;
			}
		}
	} catch (Error& e) {
		err = e;
	}
	// The loop must end either way, or runLoop never returns.
	if (err.present()) state->SkipWithError(err->what());
	g_network->stop();
	co_return Void();
}

void BM_CachedColdSequentialRead(benchmark::State& state) {
	g_network = newNet2();
	AsyncFileEIO::startPool();
	Future<Void> done = readColdThroughCache(&state);
	g_network->runLoop();
}

void BM_KernelAioDirectRead(benchmark::State& state) {
	int fd = ::open(coldFile().c_str(), O_RDONLY | O_DIRECT);
	aio_context_t context = 0;
	void* buffer = std::aligned_alloc(4096, largePage);
	if (fd < 0 || syscall(SYS_io_setup, 1, &context) != 0) {
		state.SkipWithError("no O_DIRECT or kernel AIO here");
		return;
	}
	for (auto _ : state) {
		for (int64_t at = 0; at < coldBytes; at += largePage) {
			iocb request{};
			request.aio_fildes = uint32_t(fd);
			request.aio_lio_opcode = IOCB_CMD_PREAD;
			request.aio_buf = uint64_t(uintptr_t(buffer));
			request.aio_nbytes = largePage;
			request.aio_offset = at;
			iocb* requests[1] = {&request};
			io_event event{};
			if (syscall(SYS_io_submit, context, 1, requests) != 1 ||
			    syscall(SYS_io_getevents, context, 1, 1, &event, nullptr) != 1) {
				state.SkipWithError("kernel AIO read failed");
				break;
			}
		}
	}
	syscall(SYS_io_destroy, context);
	std::free(buffer);
	::close(fd);
}

BENCHMARK(BM_CacheHitRead);
BENCHMARK(BM_PreadOsCache);
// One run each: the network loop and the worker pool start once per process.
BENCHMARK(BM_CachedColdSequentialRead)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelAioDirectRead)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"Cached page read", "BM_CacheHitRead", "BM_PreadOsCache", 0.5},
	                         {"Cold sequential 64 MiB read", "BM_CachedColdSequentialRead/iterations:3",
	                          "BM_KernelAioDirectRead/iterations:3", 1.5},
	                     });
}
