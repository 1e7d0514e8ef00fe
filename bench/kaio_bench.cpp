// Kernel AIO writes against the synchronous baseline: 4096 direct 4 KiB writes over a 16 MiB
// file through AsyncFileKAIO with 32 requests in flight, against pwrite of the same blocks on an
// O_DIRECT descriptor, one at a time (goal: at most 1x its time, a speed-up). The file is written
// in full once before either runs, so both overwrite written blocks: a first write into freshly
// allocated extents also converts them, which would fall on whichever benchmark ran first.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RatioReporter.h"
#include "flow/actor/Actor.h"
#include "flow/platform/IEventFD.h"
#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "qvnrpc/file/AsyncFileKAIO.h"
#include "qvnrpc/file/FileWorkerPool.h"
#include "support/ScratchDirectory.h"

namespace {

constexpr int blockBytes = 4096;
constexpr int blocks = 4096;
constexpr int queueDepth = 32;
using PageBuffer = std::vector<uint8_t, PageAlignedAllocator<uint8_t>>;

// The 16 MiB file both benchmarks write, allocated and written once.
const std::string& targetFile() {
	static ScratchDirectory dir;
	static const std::string name = [] {
		std::string path = dir / "target";
		int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (fd >= 0) {
			(void)::fallocate(fd, 0, 0, int64_t(blocks) * blockBytes);
			const std::vector<uint8_t> zeros(blockBytes * 256, 0);
			for (int64_t offset = 0; offset < int64_t(blocks) * blockBytes; offset += int64_t(zeros.size()))
				if (::pwrite(fd, zeros.data(), zeros.size(), offset) != ssize_t(zeros.size())) break;
			(void)::fdatasync(fd);
			::close(fd);
		}
		return path;
	}();
	return name;
}

// One of queueDepth writers: blocks first, first + queueDepth, ...
Future<Void> writeEvery(Reference<IAsyncFile> file, const PageBuffer* buffer, int first) {
	for (int block = first; block < blocks; block += queueDepth) {
		Future<Void> written = file->write(buffer->data(), blockBytes, int64_t(block) * blockBytes);
		co_await written;
	}
	co_return Void();
}

Future<Void> writeWithKernelAIO(benchmark::State* state) {
	PageBuffer buffer(blockBytes, 0x6b);
	Optional<Error> err;
	try {
		Future<Reference<IAsyncFile>> opening = AsyncFileKAIO::open(
		    targetFile(), IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_UNBUFFERED | IAsyncFile::OPEN_UNCACHED, 0600);
		Reference<IAsyncFile> file = co_await opening;
		for (auto _ : *state) {
			std::vector<Future<Void>> writers;
			for (int i = 0; i < queueDepth; ++i)
				writers.push_back(writeEvery(file, &buffer, i));
			for (Future<Void>& writer : writers)
				co_await writer;
		}
	} catch (Error& e) {
		err = e;
	}
	// The loop must end either way, or runLoop never returns.
	if (err.present()) state->SkipWithError(err->what());
	g_network->stop();
	co_return Void();
}

void BM_KernelAioWritesDepth32(benchmark::State& state) {
	// Kernel AIO starts once per process, before the loop runs: one run of this benchmark.
	g_network = newNet2();
	AsyncFileEIO::startPool();
	try {
		AsyncFileKAIO::init(Reference<IEventFD>::addRef(static_cast<IEventFD*>(g_network->getGlobal(GlobalEventFD))));
	} catch (Error&) {
		state.SkipWithError("kernel AIO refused here");
		return;
	}
	Future<Void> done = writeWithKernelAIO(&state);
	g_network->runLoop();
}

void BM_SyncPwriteDirect(benchmark::State& state) {
	int fd = ::open(targetFile().c_str(), O_WRONLY | O_DIRECT);
	PageBuffer buffer(blockBytes, 0x6b);
	if (fd < 0) {
		state.SkipWithError("no O_DIRECT here");
		return;
	}
	for (auto _ : state) {
		for (int block = 0; block < blocks; ++block) {
			if (::pwrite(fd, buffer.data(), blockBytes, int64_t(block) * blockBytes) != blockBytes) {
				state.SkipWithError("pwrite failed");
				break;
			}
		}
	}
	::close(fd);
}

BENCHMARK(BM_KernelAioWritesDepth32)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncPwriteDirect)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"4 KiB direct writes, 32 in flight", "BM_KernelAioWritesDepth32/iterations:5",
	                          "BM_SyncPwriteDirect/iterations:5", 1.0},
	                     });
}
