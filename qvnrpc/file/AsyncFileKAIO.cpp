// The kernel AIO file: setting up the kernel context, opening, and the file's own operations; its
// requests go through the queue (AsyncFileKAIORequestQueue.cpp) and come back through the
// completion poller (AsyncFileKAIOCompletionPoller.cpp).
#include "qvnrpc/file/AsyncFileKAIO.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "AsyncFileKAIOContext.h"

using namespace kaio;

namespace {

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
	pollCompletions(eventFd);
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
