// The read-version batcher: transactions of one database with the same request flags put their
// version requests into one stream; the batcher gathers them for an adaptive window, asks for one
// read version for the whole batch and hands the reply to every request. How one batch is asked
// for (the proxies, their changes) is the caller's: it hands in the function that sends a batch.
#pragma once

#include <cstdint>
#include <functional>

#include "flow/actor/Future.h"
#include "flow/actor/Stream.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/ReadVersionMessages.h"
#include "qvnclient/interfaces/TransactionTagMap.h"
#include "qvnclient/types/TagSet.h"

// One transaction's request for a read version.
struct VersionRequest {
	SpanContext spanContext;
	Promise<GetReadVersionReply> reply;
	TagSet tags;
	Optional<UID> debugID;
};

// Sends one batch: the batch's span context, its transaction count, how many of its requests carry
// each tag, and its debug id; answers the batch's reply.
using ReadVersionBatchSender = std::function<Future<GetReadVersionReply>(
    SpanContext spanContext, uint32_t transactionCount, TransactionTagMap<uint32_t> tags, Optional<UID> debugID)>;

// What a batcher reports to its database: how its batches were sent and its current window.
struct ReadVersionBatcherCounters : ThreadUnsafeReferenceCounted<ReadVersionBatcherCounters> {
	int64_t fullBatches = 0;
	int64_t timedOutBatches = 0;
	double batchTime = 0;
};

// The window after a batch's reply took `replyLatency` seconds: half the latency, smoothed
// (weight 0.1 for the new sample), at most GRV_BATCH_TIMEOUT.
double nextReadVersionBatchTime(double batchTime, double replyLatency);

// Runs until cancelled (requests of the open batch then see broken_promise) or until the
// background work of a sent batch fails.
Future<Void> readVersionBatcher(FutureStream<VersionRequest> requests, ReadVersionBatchSender send,
                                Reference<ReadVersionBatcherCounters> counters);
