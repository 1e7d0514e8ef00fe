// The kernel AIO request queue: the process-wide heap of requests, best priority first, and the
// batch submission that the event loop calls once per cycle.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Net2.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"
#include "AsyncFileKAIOContext.h"

using namespace kaio;

namespace kaio {

Context& context() {
	static Context* const ctx = new Context;
	return *ctx;
}

void addToRunLoopMetrics(double RunLoopMetrics::*field, double seconds) {
	if (auto* net = dynamic_cast<N2::Net2*>(g_network)) net->runLoopMetrics().*field += seconds * seconds / 2;
}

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

} // namespace kaio

namespace {

bool blockBefore(const AsyncFileKAIO::IOBlock* a, const AsyncFileKAIO::IOBlock* b) {
	return a->prio < b->prio;
}

} // namespace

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
