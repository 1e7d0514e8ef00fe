// AsyncFileKAIO: a file opened with O_DIRECT whose reads and writes go to the disk through Linux
// kernel AIO, without threads. Requests wait in one process-wide heap, best priority first; the
// event loop's run-cycle call submits them in batches and completions come back on the network's
// eventfd. Buffers, offsets and lengths must be multiples of 4096. A request that stays in the
// kernel longer than the time-out fails its file for good: every later operation gets io_timeout.
// What it counts goes to "AsyncFile." time-series metrics. Network thread only.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "flow/metrics/EventMetric.h"
#include "flow/platform/IEventFD.h"
#include "flow/metrics/NetworkMetrics.h"
#include "qvnrpc/file/FileWorkerPool.h"
#include "qvnrpc/file/IAsyncFile.h"

class AsyncFileKAIO final : public IAsyncFile, public ThreadUnsafeReferenceCounted<AsyncFileKAIO> {
public:
	struct IOBlock;

	// A batch submission slower than SLOW_LOOP_CUTOFF: whole seconds spent in io_submit and in
	// extending files before it, and the extensions made.
	struct SlowAioSubmit {
		static constexpr const char* typeName = "SlowAioSubmit";
		static constexpr const char* fieldNames[] = {"submitDuration", "truncateDuration", "numTruncates",
		                                             "truncateBytes", "largestTruncate"};

		int64_t submitDuration = 0;
		int64_t truncateDuration = 0;
		int64_t numTruncates = 0;
		int64_t truncateBytes = 0;
		int64_t largestTruncate = 0;

		auto fieldValues() {
			return std::tie(submitDuration, truncateDuration, numTruncates, truncateBytes, largestTruncate);
		}
	};

	// The process-wide time-series metrics, unnamed (so never recorded) until init names them
	// outside simulation; the logical read and write counts are named by every file opened there.
	// Handles, not values: a copy would share them.
	struct Counters {
		Counters() = default;
		Counters(const Counters&) = delete;
		Counters& operator=(const Counters&) = delete;

		NetworkMetric<int64_t> countAIOSubmit;
		NetworkMetric<int64_t> countAIOCollect;
		NetworkMetric<int64_t> submit; // 1 while a batch is being submitted
		NetworkMetric<int64_t> countPreAIOSubmitTruncate;
		NetworkMetric<int64_t> preAIOSubmitTruncateBytes;
		NetworkMetric<int64_t> countLogicalWrites;
		NetworkMetric<int64_t> countLogicalReads;
		Reference<EventMetric<SlowAioSubmit>> slowAioSubmit =
		    makeReference<EventMetric<SlowAioSubmit>>(MetricNameRef());
	};

	// Once per process, before the event loop starts: sets up the kernel context for
	// MAX_OUTSTANDING requests (io_error and "IOSetupError" when the kernel refuses), starts the
	// completion poller on eventFd and installs launch as the loop's run-cycle function.
	static void init(Reference<IEventFD> eventFd, double ioTimeout = 0.0);
	static bool initialized();
	// Requests longer in the kernel than |seconds| time out (0: never); a negative value only
	// traces "AsyncFileKAIOTimeout" and fails nothing.
	static void setTimeout(double seconds);
	static const Counters& counters();
	// Submits the best queued requests in one batch when enough kernel slots are free.
	static void launch();
	// The system open flags: always O_DIRECT and O_CLOEXEC.
	static int openFlags(int flags);
	// Ready when it returns: every system call is made inside the call.
	static Future<Reference<IAsyncFile>> open(std::string filename, int flags, int mode);

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileKAIO>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileKAIO>::releaseReference(); }

	// Never cancelled: the buffer must outlive the transfer even when the future is dropped.
	Future<int> read(void* data, int length, int64_t offset) override;
	Future<Void> write(const void* data, int length, int64_t offset) override;
	// fallocate(FALLOC_FL_ZERO_RANGE), or zeros written through write where unsupported.
	Future<Void> zeroRange(int64_t offset, int64_t length) override;
	Future<Void> truncate(int64_t size) override;
	// A data sync on the worker pool; the first sync of an atomically created file renames it.
	Future<Void> sync() override;
	Future<int64_t> size() const override { return nextFileSize; }
	std::string getFilename() const override { return filename; }
	int64_t debugDescriptor() const override { return fd->fd; }
	// Set when one of its requests timed out; the file then refuses everything with io_timeout.
	bool hasFailed() const { return failed; }
	int64_t countFileLogicalWrites() const { return fileLogicalWrites; }
	int64_t countFileLogicalReads() const { return fileLogicalReads; }

private:
	AsyncFileKAIO(Reference<FileDescriptor> fd, int flags, std::string filename)
	    : fd(std::move(fd)), flags(flags), filename(std::move(filename)) {}
	// Queues one transfer on the process-wide heap; misaligned requests fail an assertion.
	Future<int> enqueue(uint16_t op, const void* data, int length, int64_t offset);
	void countWrite();

	bool failed = false;
	Reference<FileDescriptor> fd;
	int flags;
	// The size on disk as last set, and the size once every queued write is done.
	int64_t lastFileSize = 0;
	int64_t nextFileSize = 0;
	std::string filename;
	// "AsyncFile.CountFileLogicalWrites" and "AsyncFile.CountFileLogicalReads", with the file name
	// as id once opened outside simulation.
	NetworkMetric<int64_t> fileLogicalWrites;
	NetworkMetric<int64_t> fileLogicalReads;
};
