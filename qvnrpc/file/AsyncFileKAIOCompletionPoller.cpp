// The kernel AIO completion poller: collects finished requests when the network's eventfd
// signals, fails the files of requests that stay in the kernel too long, hands each result to its
// waiter at the waiter's priority, and frees what is left when the network stops.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"
#include "AsyncFileKAIOContext.h"

using namespace kaio;

void AsyncFileKAIO::IOBlock::timeout(bool warnOnly) {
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

namespace {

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

} // namespace

namespace kaio {

AsyncFileKAIOMetrics& metrics() {
	static AsyncFileKAIOMetrics* const m = new AsyncFileKAIOMetrics;
	return *m;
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

Uncancellable pollCompletions(Reference<IEventFD> eventFd) {
	std::vector<struct io_event> events(size_t(FLOW_KNOBS->MAX_OUTSTANDING));
	for (;;) {
		co_await eventFd->read();
		co_await delay(0, completionPriority);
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

} // namespace kaio
