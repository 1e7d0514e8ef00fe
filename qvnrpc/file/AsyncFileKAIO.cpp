// The kernel AIO file: the process-wide request heap, the batch submission called by the event
// loop, the completion poller on the network's eventfd with its request time-outs, and the file's
// own operations.
#include "qvnrpc/file/AsyncFileKAIO.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Net2.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/metrics/RunLoopMetrics.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "qvnrpc/metrics/LatencySample.h"

struct AsyncFileKAIO::IOBlock {
	// cb.aio_data points back at the block: the kernel hands it back with the completion.
	struct iocb cb {};
	Promise<int> result;
	// Keeps the file (and its descriptor) alive until the kernel is done with the request.
	Reference<AsyncFileKAIO> owner;
	int64_t prio = 0;
	// Links of the submitted-request list (only while time-outs are on).
	IOBlock* prev = nullptr;
	IOBlock* next = nullptr;
	// Wall-clock seconds at which the request was taken for submission.
	double startTime = 0;

	// The request stays in the kernel and completes later as usual.
	void timeout(bool warnOnly) {
		TraceEvent(SevWarnAlways, "AsyncFileKAIOTimeout")
		    .detail("Fd", int(cb.aio_fildes))
		    .detail("Op", int(cb.aio_lio_opcode))
		    .detail("Nbytes", int64_t(cb.aio_nbytes))
		    .detail("Offset", int64_t(cb.aio_offset))
		    .detail("Ptr", int64_t(cb.aio_buf))
		    .detail("Filename", owner->filename);
		// A process-wide mark that some disk request timed out.
		g_network->setGlobal(GlobalDiskRequestTimedOut, reinterpret_cast<void*>(true));
		if (!warnOnly) owner->failed = true;
	}
};

namespace {

constexpr int64_t alignment = 4096;
constexpr TaskPriority completionPriority = TaskPriority(9150);

struct Context {
	aio_context_t iocx = 0;
	// A forked child does not inherit the kernel context: it is usable only in this process.
	pid_t ownerPid = 0;
	int evfd = -1;
	int outstanding = 0;
	double ioStallBegin = 0;
	uint32_t opsIssued = 0;
	bool fallocateSupported = true;
	bool fallocateZeroSupported = true;
	// A max-heap on prio.
	std::vector<AsyncFileKAIO::IOBlock*> queue;
	// Submitted to the kernel and not yet collected: only the kernel points at these.
	std::unordered_set<AsyncFileKAIO::IOBlock*> inFlight;
	double ioTimeout = 0;
	bool timeoutWarnOnly = false;
	// Oldest submitted request first; its prev is the newest. Kept only while ioTimeout > 0.
	AsyncFileKAIO::IOBlock* submittedRequestList = nullptr;
	AsyncFileKAIO::Counters counters;
};

// Never destroyed: files released while the process ends may still queue requests.
Context& context() {
	static Context* const ctx = new Context;
	return *ctx;
}

bool blockBefore(const AsyncFileKAIO::IOBlock* a, const AsyncFileKAIO::IOBlock* b) {
	return a->prio < b->prio;
}

// Latencies of the kernel's transfers and of data syncs, made on first use.
struct AsyncFileKAIOMetrics {
	LatencySample readLatency{"AsyncFileKAIOReadLatency", UID(), FLOW_KNOBS->KAIO_LATENCY_LOGGING_INTERVAL,
	                          FLOW_KNOBS->KAIO_LATENCY_SKETCH_ACCURACY};
	LatencySample writeLatency{"AsyncFileKAIOWriteLatency", UID(), FLOW_KNOBS->KAIO_LATENCY_LOGGING_INTERVAL,
	                           FLOW_KNOBS->KAIO_LATENCY_SKETCH_ACCURACY};
	LatencySample syncLatency{"AsyncFileKAIOSyncLatency", UID(), FLOW_KNOBS->KAIO_LATENCY_LOGGING_INTERVAL,
	                          FLOW_KNOBS->KAIO_LATENCY_SKETCH_ACCURACY};
};

AsyncFileKAIOMetrics& metrics() {
	static AsyncFileKAIOMetrics* const m = new AsyncFileKAIOMetrics;
	return *m;
}

void addToRunLoopMetrics(double RunLoopMetrics::*field, double seconds) {
	if (auto* net = dynamic_cast<N2::Net2*>(g_network)) net->runLoopMetrics().*field += seconds * seconds / 2;
}

// The process-wide metrics' names; the logical read and write counts are named by open.
void nameContextMetrics(AsyncFileKAIO::Counters& counters) {
	counters.countAIOSubmit.name("AsyncFile.CountAIOSubmit");
	counters.countAIOCollect.name("AsyncFile.CountAIOCollect");
	counters.submit.name("AsyncFile.Submit");
	counters.countPreAIOSubmitTruncate.name("AsyncFile.CountPreAIOSubmitTruncate");
	counters.preAIOSubmitTruncateBytes.name("AsyncFile.PreAIOSubmitTruncateBytes");
	counters.slowAioSubmit =
	    EventMetric<AsyncFileKAIO::SlowAioSubmit>::getOrCreate("AsyncFile.SlowAIOSubmit"_sr, StringRef(), true);
}

// True with a probability equal to the duration in seconds (always from one second on).
bool sampleSlow(double seconds) {
	return seconds > nondeterministicRandom()->uniform01();
}

void appendToRequestList(AsyncFileKAIO::IOBlock* io) {
	ASSERT(!io->next && !io->prev);
	AsyncFileKAIO::IOBlock*& head = context().submittedRequestList;
	if (!head) {
		head = io->next = io->prev = io;
		return;
	}
	io->next = head;
	io->prev = head->prev;
	head->prev->next = io;
	head->prev = io;
}

void removeFromRequestList(AsyncFileKAIO::IOBlock* io) {
	if (!io->next) {
		ASSERT(io->prev == nullptr);
		return;
	}
	ASSERT(io->prev != nullptr);
	AsyncFileKAIO::IOBlock*& head = context().submittedRequestList;
	if (io->next == io) {
		ASSERT(io == head && io == io->prev);
		head = nullptr;
	} else {
		io->prev->next = io->next;
		io->next->prev = io->prev;
		if (head == io) head = io->next;
	}
	io->next = io->prev = nullptr;
}

// Resumes the waiter at the priority it had when it queued the request.
Uncancellable deliver(Promise<int> result, bool failed, int r, TaskPriority priority) {
	co_await delay(0, priority);
	if (failed)
		result.sendError(io_timeout());
	else if (r < 0)
		result.sendError(io_error());
	else
		result.send(r);
}

void setResult(AsyncFileKAIO::IOBlock* io, int r) {
	if (r < 0) {
		struct stat s {};
		::fstat(int(io->cb.aio_fildes), &s);
		errno = -r;
		TraceEvent("AsyncFileKAIOIOError")
		    .detailUnixError()
		    .detail("Fd", int(io->cb.aio_fildes))
		    .detail("Op", int(io->cb.aio_lio_opcode))
		    .detail("Nbytes", int64_t(io->cb.aio_nbytes))
		    .detail("Offset", int64_t(io->cb.aio_offset))
		    .detail("Ptr", int64_t(io->cb.aio_buf))
		    .detail("Size", int64_t(s.st_size))
		    .detail("Filename", io->owner->getFilename());
	}
	deliver(std::move(io->result), io->owner->hasFailed(), r, TaskPriority(int32_t(io->prio >> 32) + 1));
	context().inFlight.erase(io);
	delete io;
}

// Runs when the network stops. The kernel still owns what it was given: wait for those requests
// (they finish without the loop), then free them and every request never submitted.
void releaseRequestsAtStop() {
	Context& ctx = context();
	if (!AsyncFileKAIO::initialized()) return;
	std::vector<struct io_event> events(size_t(std::max(1, FLOW_KNOBS->MAX_OUTSTANDING)));
	while (!ctx.inFlight.empty()) {
		struct timespec limit {
			10, 0
		};
		long n = ::syscall(SYS_io_getevents, ctx.iocx, 1L, long(events.size()), events.data(), &limit);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) break;
		ctx.outstanding -= int(n);
		for (long i = 0; i < n; ++i) {
			auto* io = reinterpret_cast<AsyncFileKAIO::IOBlock*>(events[i].data);
			ctx.inFlight.erase(io);
			delete io;
		}
	}
	ctx.submittedRequestList = nullptr;
	std::vector<AsyncFileKAIO::IOBlock*> unsubmitted;
	unsubmitted.swap(ctx.queue);
	for (AsyncFileKAIO::IOBlock* io : unsubmitted)
		delete io;
}

// Wakes on the eventfd and collects every finished request without blocking.
Uncancellable poll(Reference<IEventFD> eventFd) {
	std::vector<struct io_event> events(size_t(FLOW_KNOBS->MAX_OUTSTANDING));
	for (;;) {
		Future<int64_t> signalled = eventFd->read();
		co_await signalled;
		Future<Void> deferred = delay(0, completionPriority);
		co_await deferred;
		struct timespec zero {};
		long n;
		do {
			n = ::syscall(SYS_io_getevents, context().iocx, 0L, long(events.size()), events.data(), &zero);
		} while (n < 0 && errno == EINTR);
		Context& ctx = context();
		++ctx.counters.countAIOCollect;
		if (n < 0) {
			TraceEvent("IOGetEventsError").detailUnixError();
			co_return;
		}
		const double collected = platformTimer();
		if (n > 0) {
			const double t = platformTimerMonotonic();
			addToRunLoopMetrics(&RunLoopMetrics::diskStallSecondsSquared, t - ctx.ioStallBegin);
			ctx.ioStallBegin = t;
		}
		ctx.outstanding -= int(n);
		if (ctx.ioTimeout > 0) {
			// Only noticed when some request completes: a lone stuck request waits for company.
			while (ctx.submittedRequestList && collected - ctx.submittedRequestList->startTime > ctx.ioTimeout) {
				AsyncFileKAIO::IOBlock* oldest = ctx.submittedRequestList;
				oldest->timeout(ctx.timeoutWarnOnly);
				removeFromRequestList(oldest);
			}
		}
		for (long i = 0; i < n; ++i) {
			auto* io = reinterpret_cast<AsyncFileKAIO::IOBlock*>(events[i].data);
			// Unlinked whatever the time-out is now: it may have been switched off meanwhile.
			removeFromRequestList(io);
			LatencySample& latency =
			    io->cb.aio_lio_opcode == IOCB_CMD_PREAD ? metrics().readLatency : metrics().writeLatency;
			latency.addMeasurement(collected - io->startTime);
			setResult(io, int(events[i].res));
		}
	}
}

} // namespace

void AsyncFileKAIO::init(Reference<IEventFD> eventFd, double ioTimeout) {
	ASSERT(!FLOW_KNOBS->DISABLE_POSIX_KERNEL_AIO);
	ASSERT(!initialized());
	Context& ctx = context();
	if (!g_network->isSimulated()) nameContextMetrics(ctx.counters);
	// io_setup wants a zero handle; a forked child still holds its parent's.
	ctx.iocx = 0;
	if (::syscall(SYS_io_setup, unsigned(FLOW_KNOBS->MAX_OUTSTANDING), &ctx.iocx) != 0) {
		ctx.iocx = 0;
		TraceEvent("IOSetupError").detailUnixError();
		throw io_error();
	}
	ctx.ownerPid = ::getpid();
	setTimeout(ioTimeout);
	ctx.evfd = eventFd->getFD();
	poll(eventFd);
	g_network->setGlobal(GlobalRunCycleFunction, reinterpret_cast<void*>(&AsyncFileKAIO::launch));
	g_network->addStopCallback(&releaseRequestsAtStop);
}

bool AsyncFileKAIO::initialized() {
	return context().iocx != 0 && context().ownerPid == ::getpid();
}

void AsyncFileKAIO::setTimeout(double seconds) {
	Context& ctx = context();
	ctx.ioTimeout = std::abs(seconds);
	ctx.timeoutWarnOnly = seconds < 0;
}

const AsyncFileKAIO::Counters& AsyncFileKAIO::counters() {
	return context().counters;
}

void AsyncFileKAIO::launch() {
	Context& ctx = context();
	const int maxOutstanding = FLOW_KNOBS->MAX_OUTSTANDING;
	if (ctx.queue.empty() || ctx.outstanding >= maxOutstanding - FLOW_KNOBS->MIN_SUBMIT) return;
	Counters& counters = ctx.counters;
	counters.submit = 1;
	const double begin = platformTimerMonotonic();
	if (ctx.outstanding == 0) ctx.ioStallBegin = begin;
	const size_t n = std::min(ctx.queue.size(), size_t(maxOutstanding - ctx.outstanding));
	const int64_t truncatesBefore = counters.countPreAIOSubmitTruncate;
	const int64_t truncateBytesBefore = counters.preAIOSubmitTruncateBytes;
	int64_t largestTruncate = 0;
	const double stamp = platformTimer();
	std::vector<struct iocb*> batch;
	batch.reserve(n);
	for (size_t i = 0; i < n; ++i) {
		std::pop_heap(ctx.queue.begin(), ctx.queue.end(), blockBefore);
		IOBlock* io = ctx.queue.back();
		ctx.queue.pop_back();
		io->startTime = stamp;
		if (ctx.ioTimeout > 0) appendToRequestList(io);
		// The kernel does not extend a file for O_DIRECT writes as cheaply as an explicit resize.
		AsyncFileKAIO& file = *io->owner;
		if (file.lastFileSize != file.nextFileSize) {
			++counters.countPreAIOSubmitTruncate;
			const int64_t truncateSize = file.nextFileSize - file.lastFileSize;
			ASSERT(truncateSize > 0);
			counters.preAIOSubmitTruncateBytes += truncateSize;
			largestTruncate = std::max(largestTruncate, truncateSize);
			(void)file.truncate(file.nextFileSize);
		}
		batch.push_back(&io->cb);
	}
	const double submitStart = platformTimerMonotonic();
	long rc = ::syscall(SYS_io_submit, ctx.iocx, long(n), batch.data());
	const int submitErrno = errno;
	const double end = platformTimerMonotonic();
	if (end - begin > FLOW_KNOBS->SLOW_LOOP_CUTOFF) {
		SlowAioSubmit& slow = *counters.slowAioSubmit;
		slow.submitDuration = int64_t(end - submitStart);
		slow.truncateDuration = int64_t(submitStart - begin);
		slow.numTruncates = counters.countPreAIOSubmitTruncate - truncatesBefore;
		slow.truncateBytes = counters.preAIOSubmitTruncateBytes - truncateBytesBefore;
		slow.largestTruncate = largestTruncate;
		counters.slowAioSubmit->log();
		if (sampleSlow(end - begin)) {
			TraceEvent("SlowKAIOLaunch")
			    .detail("IOSubmitTime", end - submitStart)
			    .detail("TruncateTime", submitStart - begin)
			    .detail("TruncateCount", slow.numTruncates)
			    .detail("TruncateBytes", slow.truncateBytes)
			    .detail("LargestTruncate", largestTruncate);
		}
	}
	counters.submit = 0;
	++counters.countAIOSubmit;
	addToRunLoopMetrics(&RunLoopMetrics::submitSecondsSquared, platformTimerMonotonic() - begin);

	size_t accepted = 0;
	if (rc >= 0) {
		accepted = size_t(rc);
		ctx.outstanding += int(rc);
		for (size_t i = 0; i < accepted; ++i)
			ctx.inFlight.insert(reinterpret_cast<IOBlock*>(batch[i]->aio_data));
	} else if (submitErrno != EAGAIN) {
		// The kernel refused the first request of the batch; the others are tried again later.
		auto* first = reinterpret_cast<IOBlock*>(batch[0]->aio_data);
		removeFromRequestList(first);
		setResult(first, submitErrno ? -submitErrno : -1000000);
		accepted = 1;
	}
	for (size_t i = accepted; i < n; ++i) {
		auto* io = reinterpret_cast<IOBlock*>(batch[i]->aio_data);
		removeFromRequestList(io);
		ctx.queue.push_back(io);
		std::push_heap(ctx.queue.begin(), ctx.queue.end(), blockBefore);
	}
}

int AsyncFileKAIO::openFlags(int flags) {
	ASSERT(bool(flags & OPEN_READONLY) != bool(flags & OPEN_READWRITE));
	int result = O_DIRECT | O_CLOEXEC;
	if (flags & OPEN_CREATE) result |= O_CREAT;
	if (flags & OPEN_READWRITE) result |= O_RDWR;
	if (flags & OPEN_ATOMIC_WRITE_AND_CREATE) result |= O_TRUNC;
	if (flags & OPEN_EXCLUSIVE) result |= O_EXCL;
	return result;
}

Future<Reference<IAsyncFile>> AsyncFileKAIO::open(std::string filename, int flags, int mode) {
	ASSERT(!FLOW_KNOBS->DISABLE_POSIX_KERNEL_AIO);
	ASSERT(flags & OPEN_UNBUFFERED);
	if (flags & OPEN_LOCK) mode |= 02000;
	std::string name = filename;
	if (flags & OPEN_ATOMIC_WRITE_AND_CREATE) {
		ASSERT((flags & OPEN_CREATE) && (flags & OPEN_READWRITE) && !(flags & OPEN_EXCLUSIVE));
		name += ".part";
	}
	int fd = ::open(name.c_str(), openFlags(flags), mode);
	if (fd < 0) {
		Error e = errno == ENOENT ? file_not_found() : io_error();
		const bool invalid = errno == EINVAL;
		TraceEvent event("AsyncFileKAIOOpenFailed");
		event.error(e)
		    .detail("Filename", filename)
		    .detail("Flags", flags)
		    .detail("OSFlags", openFlags(flags))
		    .detail("Mode", mode)
		    .detailUnixError();
		if (invalid) event.detail("Description", "Invalid argument - Does the target filesystem support KAIO?");
		return e;
	}
	TraceEvent("AsyncFileKAIOOpen")
	    .detail("Filename", filename)
	    .detail("Flags", flags)
	    .detail("Mode", mode)
	    .detail("Fd", fd);
	Reference<AsyncFileKAIO> file(
	    new AsyncFileKAIO(Reference<FileDescriptor>(new FileDescriptor(fd)), flags, filename));
	if (!g_network->isSimulated()) {
		StringRef id{std::string_view(file->filename)};
		file->fileLogicalWrites.name("AsyncFile.CountFileLogicalWrites", id);
		file->fileLogicalReads.name("AsyncFile.CountFileLogicalReads", id);
		Counters& counters = context().counters;
		counters.countLogicalWrites.name("AsyncFile.CountLogicalWrites");
		counters.countLogicalReads.name("AsyncFile.CountLogicalReads");
	}
	if (flags & OPEN_LOCK) {
		struct flock lock {};
		lock.l_type = F_WRLCK;
		lock.l_whence = SEEK_SET;
		if (::fcntl(fd, F_SETLK, &lock) == -1) {
			TraceEvent(SevWarn, "UnableToLockFile").detail("Filename", filename).detailUnixError();
			return lock_file_failure();
		}
	}
	struct stat s {};
	if (::fstat(fd, &s) != 0) {
		TraceEvent("AsyncFileKAIOFStatError").detail("Fd", fd).detail("Filename", filename).detailUnixError();
		return io_error();
	}
	file->lastFileSize = file->nextFileSize = s.st_size;
	return Reference<IAsyncFile>(file);
}

Future<int> AsyncFileKAIO::enqueue(uint16_t op, const void* data, int length, int64_t offset) {
	ASSERT(int64_t(reinterpret_cast<uintptr_t>(data)) % alignment == 0 && offset % alignment == 0 &&
	       length % alignment == 0);
	Context& ctx = context();
	auto* io = new IOBlock();
	io->cb.aio_data = uint64_t(reinterpret_cast<uintptr_t>(io));
	io->cb.aio_lio_opcode = op;
	io->cb.aio_fildes = uint32_t(fd->fd);
	io->cb.aio_buf = uint64_t(reinterpret_cast<uintptr_t>(data));
	io->cb.aio_nbytes = uint64_t(length);
	io->cb.aio_offset = offset;
	io->cb.aio_flags = IOCB_FLAG_RESFD;
	io->cb.aio_resfd = uint32_t(ctx.evfd);
	++ctx.opsIssued;
	// Best priority first; among equals, the request queued first.
	io->prio = (int64_t(g_network->getCurrentPriority()) << 32) - int64_t(ctx.opsIssued);
	io->owner = Reference<AsyncFileKAIO>::addRef(this);
	ctx.queue.push_back(io);
	std::push_heap(ctx.queue.begin(), ctx.queue.end(), blockBefore);
	return io->result.getFuture();
}

namespace {

Future<Void> ignoreCount(Future<int> transfer) {
	co_await transfer;
	co_return Void();
}

// Waits for the sync, then refuses when a request of the file timed out meanwhile.
Future<Void> throwErrorIfFailed(Reference<AsyncFileKAIO> file, Future<Void> synced) {
	co_await synced;
	if (file->hasFailed()) throw io_timeout();
	co_return Void();
}

} // namespace

void AsyncFileKAIO::countWrite() {
	++fileLogicalWrites;
	++context().counters.countLogicalWrites;
}

Future<int> AsyncFileKAIO::read(void* data, int length, int64_t offset) {
	++fileLogicalReads;
	++context().counters.countLogicalReads;
	if (failed) return io_timeout();
	return enqueue(IOCB_CMD_PREAD, data, length, offset);
}

Future<Void> AsyncFileKAIO::write(const void* data, int length, int64_t offset) {
	countWrite();
	if (failed) return io_timeout();
	Future<int> written = enqueue(IOCB_CMD_PWRITE, data, length, offset);
	nextFileSize = std::max(nextFileSize, offset + length);
	return ignoreCount(written);
}

Future<Void> AsyncFileKAIO::zeroRange(int64_t offset, int64_t length) {
	Context& ctx = context();
	if (ctx.fallocateZeroSupported) {
		if (::fallocate(fd->fd, FALLOC_FL_ZERO_RANGE, offset, length) == 0) return Void();
		if (errno == EOPNOTSUPP) ctx.fallocateZeroSupported = false;
	}
	return IAsyncFile::zeroRange(offset, length);
}

Future<Void> AsyncFileKAIO::truncate(int64_t size) {
	countWrite();
	if (failed) return io_timeout();
	Context& ctx = context();
	const double begin = platformTimerMonotonic();
	int rc;
	if (!ctx.fallocateSupported || size < lastFileSize) {
		rc = ::ftruncate(fd->fd, size);
	} else {
		rc = 0;
		if (::fallocate(fd->fd, 0, 0, size) != 0) {
			TraceEvent("AsyncFileKAIOAllocateError")
			    .detail("Fd", fd->fd)
			    .detail("Filename", filename)
			    .detail("Size", size)
			    .detailUnixError();
			if (errno != EOPNOTSUPP) return io_error();
			ctx.fallocateSupported = false;
			rc = ::ftruncate(fd->fd, size);
		}
	}
	const double end = platformTimerMonotonic();
	if (sampleSlow(end - begin))
		TraceEvent("SlowKAIOTruncate").detail("TruncateTime", end - begin).detail("TruncateBytes", size - lastFileSize);
	if (rc != 0) {
		TraceEvent("AsyncFileKAIOTruncateError").detail("Fd", fd->fd).detail("Filename", filename).detailUnixError();
		return io_error();
	}
	lastFileSize = nextFileSize = size;
	return Void();
}

Future<Void> AsyncFileKAIO::sync() {
	countWrite();
	if (failed) return io_timeout();
	const double begin = platformTimer();
	Future<Void> synced = map(throwErrorIfFailed(Reference<AsyncFileKAIO>::addRef(this),
	                                             AsyncFileEIO::sync_impl(fd, makeReference<PendingIoError>(), false)),
	                          [begin](Void) {
		                          metrics().syncLatency.addMeasurement(platformTimer() - begin);
		                          return Void();
	                          });
	if (flags & OPEN_ATOMIC_WRITE_AND_CREATE) {
		flags &= ~OPEN_ATOMIC_WRITE_AND_CREATE;
		return AsyncFileEIO::waitAndAtomicRename(synced, filename + ".part", filename);
	}
	return synced;
}
