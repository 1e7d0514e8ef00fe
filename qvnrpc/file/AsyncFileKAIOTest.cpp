// The kernel AIO file on a scratch directory: a write/read/truncate/sync round trip, the
// submitted-request list and time-outs under random traffic, misaligned requests refused at the
// call, a refused io_setup reported as "IOSetupError" in a child, the "AsyncFile." metrics a child
// registers, and the record of a slow submission. Tests skip, with the reason,
// where the host refuses kernel AIO or O_DIRECT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/metrics/ContinuousMetric.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "qvnrpc/file/AsyncFileKAIO.h"
#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace {

constexpr int readWriteCreate =
    IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE | IAsyncFile::OPEN_UNCACHED | IAsyncFile::OPEN_UNBUFFERED;

using PageBuffer = std::vector<uint8_t, PageAlignedAllocator<uint8_t>>;

void startKernelAIO() {
	AsyncFileKAIO::init(Reference<IEventFD>::addRef(static_cast<IEventFD*>(g_network->getGlobal(GlobalEventFD))));
}

// Why kernel AIO cannot run here, or empty when it can.
std::string kernelAIORefusal(const ScratchDirectory& dir) {
	// The runner starts it before the loop runs, unless io_setup was refused.
	if (!AsyncFileKAIO::initialized()) return "io_setup is not permitted on this host";
	std::string probe = dir / "probe";
	int fd = ::open(probe.c_str(), O_CREAT | O_RDWR | O_DIRECT, 0644);
	if (fd < 0) return "the scratch directory's file system refuses O_DIRECT";
	::close(fd);
	return "";
}

// Restores the process-wide time-out however the test ends.
struct TimeoutGuard {
	~TimeoutGuard() { AsyncFileKAIO::setTimeout(0); }
};

// Rounds of random 4096-byte reads and writes, each followed by a sync; with !expectedToSucceed
// only io_timeout may fail them, and some round must time out.
Future<Void> runTestOps(Reference<IAsyncFile> file, int iterations, int64_t fileSize, bool expectedToSucceed) {
	PageBuffer buffer(4096, 0x5a);
	bool opTimedOut = false;
	for (int iteration = 0; iteration < iterations; ++iteration) {
		std::vector<Future<Void>> ops;
		const int count = deterministicRandom()->uniformInt(1, 20);
		for (int i = 0; i < count; ++i) {
			const int64_t offset = deterministicRandom()->uniformInt64(0, fileSize) / 4096 * 4096;
			if (deterministicRandom()->uniformInt(0, 2))
				ops.push_back(success(file->read(buffer.data(), 4096, offset)));
			else
				ops.push_back(file->write(buffer.data(), 4096, offset));
		}
		for (Future<Void>& op : ops) {
			Optional<Error> err;
			try {
				co_await op;
			} catch (Error& e) {
				err = e;
			}
			if (err.present()) {
				ASSERT(!expectedToSucceed && err.get().code() == error_code_io_timeout);
				opTimedOut = true;
			}
		}
		Future<Void> synced = file->sync();
		Future<Void> pause = delay(0.1);
		co_await pause;
		Optional<Error> syncErr;
		try {
			co_await synced;
		} catch (Error& e) {
			syncErr = e;
		}
		// A round whose operations all beat the time-out may still sync; once one timed out the
		// file has failed, and every later sync fails.
		if (expectedToSucceed) ASSERT(!syncErr.present());
		if (opTimedOut) ASSERT(syncErr.present());
		if (syncErr.present()) {
			ASSERT_EQ(syncErr.get().code(), error_code_io_timeout);
			opTimedOut = true;
		}
	}
	ASSERT(expectedToSucceed || opTimedOut);
	co_return Void();
}

} // namespace

TEST_CASE("/qvnrpc/AsyncFileKAIO/roundTrip") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string refusal = kernelAIORefusal(dir);
	if (!refusal.empty()) TEST_SKIP(refusal.c_str());
	std::string name = dir / "kaio.dat";
	Future<Reference<IAsyncFile>> opened = AsyncFileKAIO::open(name, readWriteCreate, 0644);
	Reference<IAsyncFile> file = co_await opened;

	PageBuffer out(8192), in(12288, 0xEE);
	for (size_t i = 0; i < out.size(); ++i)
		out[i] = uint8_t(i * 7 + 1);
	const AsyncFileKAIO::Counters& counters = AsyncFileKAIO::counters();
	const int64_t truncatesBefore = counters.countPreAIOSubmitTruncate;
	const int64_t truncateBytesBefore = counters.preAIOSubmitTruncateBytes;
	const int64_t writesBefore = counters.countLogicalWrites;
	const int64_t submitsBefore = counters.countAIOSubmit;
	const int64_t collectsBefore = counters.countAIOCollect;
	Future<Void> written = file->write(out.data(), int(out.size()), 4096);
	// The size counts queued writes at once.
	Future<int64_t> queuedSize = file->size();
	ASSERT_EQ(co_await queuedSize, 12288);
	co_await written;
	// The file was extended once, just before the write went to the kernel.
	ASSERT_EQ(counters.countPreAIOSubmitTruncate - truncatesBefore, 1);
	ASSERT_EQ(counters.preAIOSubmitTruncateBytes - truncateBytesBefore, 12288);
	// The write and the extension it caused.
	ASSERT_EQ(counters.countLogicalWrites - writesBefore, 2);
	ASSERT(counters.countAIOSubmit > submitsBefore && counters.countAIOCollect > collectsBefore);
	auto* kaio = static_cast<AsyncFileKAIO*>(file.getPtr());
	ASSERT_EQ(kaio->countFileLogicalWrites(), 2);
	ASSERT_EQ(kaio->countFileLogicalReads(), 0);
	Future<Void> synced = file->sync();
	co_await synced;
	struct stat s {};
	ASSERT(::stat(name.c_str(), &s) == 0 && s.st_size == 12288);

	// The hole before the write reads back as zeros.
	Future<int> reading = file->read(in.data(), int(in.size()), 0);
	int n = co_await reading;
	ASSERT_EQ(n, 12288);
	ASSERT(std::all_of(in.begin(), in.begin() + 4096, [](uint8_t b) { return b == 0; }));
	ASSERT(std::memcmp(in.data() + 4096, out.data(), out.size()) == 0);

	// Shrinking: a read past the new end comes back short.
	Future<Void> truncated = file->truncate(4096 * 2);
	co_await truncated;
	Future<int64_t> shrunk = file->size();
	ASSERT_EQ(co_await shrunk, 8192);
	reading = file->read(in.data(), int(in.size()), 0);
	n = co_await reading;
	ASSERT_EQ(n, 8192);
	ASSERT(std::memcmp(in.data() + 4096, out.data(), 4096) == 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileKAIO/RequestList") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string refusal = kernelAIORefusal(dir);
	if (!refusal.empty()) TEST_SKIP(refusal.c_str());
	TimeoutGuard restoreTimeout;
	const int64_t fileSize = 268435456;
	const int flags = IAsyncFile::OPEN_UNBUFFERED | IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE;
	Future<Reference<IAsyncFile>> opened = AsyncFileKAIO::open(dir / "__KAIO_TEST_FILE__", flags, 0666);
	Reference<IAsyncFile> file = co_await opened;
	Future<Void> sized = file->truncate(fileSize);
	co_await sized;
	auto* kaio = static_cast<AsyncFileKAIO*>(file.getPtr());
	// Iterations cut down from the original hundreds: each sync waits 0.1 s.
	struct Case {
		double timeout;
		int iterations;
		bool expectedToSucceed;
	};
	for (Case c : {Case{0, 10, true}, Case{20, 10, true}, Case{0.0001, 10, false}}) {
		AsyncFileKAIO::setTimeout(c.timeout);
		Future<Void> ran = runTestOps(file, c.iterations, fileSize, c.expectedToSucceed);
		co_await ran;
		ASSERT_EQ(kaio->hasFailed(), !c.expectedToSucceed);
	}
	// Once failed, always failed: even a read of data already on disk.
	PageBuffer page(4096);
	Future<int> refused = file->read(page.data(), 4096, 0);
	ASSERT(refused.isError() && refused.getError().code() == error_code_io_timeout);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileKAIO/misalignedRefused") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string refusal = kernelAIORefusal(dir);
	if (!refusal.empty()) TEST_SKIP(refusal.c_str());
	Future<Reference<IAsyncFile>> opened = AsyncFileKAIO::open(dir / "m.dat", readWriteCreate, 0644);
	Reference<IAsyncFile> file = co_await opened;
	PageBuffer buffer(8192);
	struct Case {
		size_t bufferOffset;
		int length;
		int64_t offset;
	};
	const Case cases[] = {{1, 4096, 0}, {0, 4095, 0}, {0, 4096, 512}};
	for (const Case& c : cases) {
		uint8_t* at = buffer.data() + c.bufferOffset;
		ASSERT_EQ(errorCodeOf([&] { (void)file->write(at, c.length, c.offset); }), error_code_internal_error);
		ASSERT_EQ(errorCodeOf([&] { (void)file->read(at, c.length, c.offset); }), error_code_internal_error);
	}
	// Nothing was queued and the size did not move.
	Future<int64_t> size = file->size();
	ASSERT_EQ(co_await size, 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileKAIO/ioSetupError") {
	ScratchDirectory dir;
	std::string refusal = kernelAIORefusal(dir);
	if (!refusal.empty()) TEST_SKIP(refusal.c_str());
	ChildOutcome child = runInChildProcess([] {
		// More concurrent requests than the kernel grants any process.
		ScopedFlowKnob<int> huge(&FlowKnobs::MAX_OUTSTANDING, 1 << 30);
		TraceEventCapture capture;
		int code = errorCodeOf(startKernelAIO);
		_exit(code == error_code_io_error && capture.eventsOfType("IOSetupError").size() == 1 ? 0 : 1);
	});
	ASSERT(child.exited && child.exitCode == 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileKAIO/metrics") {
	ScratchDirectory dir;
	std::string refusal = kernelAIORefusal(dir);
	if (!refusal.empty()) TEST_SKIP(refusal.c_str());
	std::string name = dir / "metrics.dat";
	// A child, since init names the metrics once per process, into the collection installed then.
	ChildOutcome child = runInChildProcess([name] {
		TDMetricCollection collection;
		TDMetricCollection::install(&collection);
		if (errorCodeOf(startKernelAIO) != 0) _exit(2);
		auto registered = [&](const char* type, const char* metric, StringRef id) -> const BaseMetric* {
			auto found = collection.metricMap.find(
			    MetricNameRef(StringRef(std::string_view(type)), StringRef(std::string_view(metric)), id));
			return found == collection.metricMap.end() ? nullptr : found->second.getPtr();
		};
		const AsyncFileKAIO::Counters& counters = AsyncFileKAIO::counters();
		bool ok = registered("Int64", "AsyncFile.CountAIOSubmit", StringRef()) == &counters.countAIOSubmit.series() &&
		          registered("Int64", "AsyncFile.CountAIOCollect", StringRef()) &&
		          registered("Int64", "AsyncFile.Submit", StringRef()) &&
		          registered("Int64", "AsyncFile.CountPreAIOSubmitTruncate", StringRef()) &&
		          registered("Int64", "AsyncFile.PreAIOSubmitTruncateBytes", StringRef()) &&
		          registered("Event", "AsyncFile.SlowAIOSubmit", StringRef()) == counters.slowAioSubmit.getPtr();
		const size_t processWide = collection.metricMap.size();

		// Each file adds its own two counts under its name and names the process-wide ones.
		Future<Reference<IAsyncFile>> opened = AsyncFileKAIO::open(name, readWriteCreate, 0644);
		if (opened.isError()) _exit(3);
		Reference<IAsyncFile> file = opened.get();
		PageBuffer page(4096, 1);
		const int64_t writesBefore = counters.countLogicalWrites;
		Future<Void> written = file->write(page.data(), 4096, 0);
		auto* perFile = dynamic_cast<const ContinuousMetric<int64_t>*>(
		    registered("Int64", "AsyncFile.CountFileLogicalWrites", StringRef(name)));
		auto* total = dynamic_cast<const ContinuousMetric<int64_t>*>(
		    registered("Int64", "AsyncFile.CountLogicalWrites", StringRef()));
		ok = ok && collection.metricMap.size() == processWide + 4 && perFile && perFile->getValue() == 1 && total &&
		     total->getValue() == writesBefore + 1 &&
		     registered("Int64", "AsyncFile.CountFileLogicalReads", StringRef(name)) &&
		     registered("Int64", "AsyncFile.CountLogicalReads", StringRef());
		_exit(ok ? 0 : 1);
	});
	ASSERT(child.exited && child.exitCode == 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileKAIO/slowSubmit") {
	ScratchDirectory dir;
	std::string refusal = kernelAIORefusal(dir);
	if (!refusal.empty()) TEST_SKIP(refusal.c_str());
	Future<Reference<IAsyncFile>> opened = AsyncFileKAIO::open(dir / "slow.dat", readWriteCreate, 0644);
	Reference<IAsyncFile> file = co_await opened;
	// Every submission counts as slow: the batch's record carries the extensions made before it.
	ScopedFlowKnob<double> cutoff(&FlowKnobs::SLOW_LOOP_CUTOFF, -1.0);
	const AsyncFileKAIO::SlowAioSubmit& slow = *AsyncFileKAIO::counters().slowAioSubmit;
	PageBuffer pages(4 * 4096, 2);
	Future<Void> written = file->write(pages.data(), int(pages.size()), 4096);
	co_await written;
	ASSERT_EQ(slow.numTruncates, 1);
	ASSERT_EQ(slow.truncateBytes, 5 * 4096);
	ASSERT_EQ(slow.largestTruncate, 5 * 4096);
	ASSERT_EQ(slow.submitDuration, 0);
	Future<int> reading = file->read(pages.data(), 4096, 0);
	co_await reading;
	ASSERT_EQ(slow.numTruncates, 0);
	ASSERT_EQ(slow.truncateBytes, 0);
	co_return Void();
}
