// The parts of the kernel AIO file shared between its request queue, its completion poller and
// the file itself: the request block, the process-wide context and the helpers both sides use.
// Private to the file stack's AsyncFileKAIO sources.
#pragma once

#include <linux/aio_abi.h>
#include <sys/types.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/metrics/RunLoopMetrics.h"
#include "qvnrpc/file/AsyncFileKAIO.h"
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
	void timeout(bool warnOnly);
};

namespace kaio {

inline constexpr int64_t alignment = 4096;
inline constexpr TaskPriority completionPriority = TaskPriority(9150);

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
Context& context();

// Latencies of the kernel's transfers and of data syncs, made on first use.
struct AsyncFileKAIOMetrics {
	LatencySample readLatency{"AsyncFileKAIOReadLatency", UID(), FLOW_KNOBS->KAIO_LATENCY_LOGGING_INTERVAL,
	                          FLOW_KNOBS->KAIO_LATENCY_SKETCH_ACCURACY};
	LatencySample writeLatency{"AsyncFileKAIOWriteLatency", UID(), FLOW_KNOBS->KAIO_LATENCY_LOGGING_INTERVAL,
	                           FLOW_KNOBS->KAIO_LATENCY_SKETCH_ACCURACY};
	LatencySample syncLatency{"AsyncFileKAIOSyncLatency", UID(), FLOW_KNOBS->KAIO_LATENCY_LOGGING_INTERVAL,
	                          FLOW_KNOBS->KAIO_LATENCY_SKETCH_ACCURACY};
};
AsyncFileKAIOMetrics& metrics();

void addToRunLoopMetrics(double RunLoopMetrics::*field, double seconds);
// True with a probability equal to the duration in seconds (always from one second on).
bool sampleSlow(double seconds);

// The submitted-request list, oldest first, which the poller checks for time-outs.
void appendToRequestList(AsyncFileKAIO::IOBlock* io);
void removeFromRequestList(AsyncFileKAIO::IOBlock* io);

// Hands a finished (or refused) request's result to its waiter and frees the block.
void setResult(AsyncFileKAIO::IOBlock* io, int r);
// Wakes on the eventfd and collects every finished request without blocking.
Uncancellable pollCompletions(Reference<IEventFD> eventFd);
// Runs when the network stops. The kernel still owns what it was given: wait for those requests
// (they finish without the loop), then free them and every request never submitted.
void releaseRequestsAtStop();

} // namespace kaio
