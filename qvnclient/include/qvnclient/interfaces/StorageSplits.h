// The client's side of the per-shard split and read-hot requests, as functions over replies: the
// walk that asks each shard of a range for split points by metrics, and the joins of the
// per-shard answers of the read-hot and split-point requests. The caller looks up the shards,
// sends the requests and feeds the replies back in shard order.
#pragma once

#include <vector>

#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Optional.h"
#include "qvnclient/interfaces/StorageMetricsMessages.h"
#include "qvnclient/types/KeyRange.h"

class SplitMetricsWalk {
public:
	// `shards`: the ranges of the shards that hold `range`, in key order, as the location lookup
	// gave them.
	SplitMetricsWalk(KeyRangeRef range, std::vector<KeyRange> shards, StorageMetrics pieceLimit,
	                 StorageMetrics rangeEstimate, Optional<int32_t> splitOption);

	bool done() const { return shard >= shards.size(); }
	// The request for the current shard, from where the last reply left it.
	SplitMetricsRequest nextRequest() const;
	// Throws all_alternatives_failed when the reply's first split point does not advance past the
	// list: the caller drops its cached locations and starts a new walk, as for
	// wrong_shard_server.
	void onReply(const SplitMetricsReply& reply);
	// The split points: the range's begin, the points found, the range's end. A remainder at most
	// unfairSplitLimit of a piece (every measure) joins the piece before it.
	Standalone<VectorRef<KeyRef>> finish(double unfairSplitLimit) const;

private:
	Arena arena;
	KeyRangeRef range;
	std::vector<KeyRange> shards;
	StorageMetrics pieceLimit;
	StorageMetrics rangeEstimate;
	Optional<int32_t> splitOption;
	size_t shard = 0;
	// Where the current shard's next request begins.
	KeyRef resumeAt;
	StorageMetrics accumulated;
	VectorRef<KeyRef> points;
};

// The read-hot sub-ranges of every shard, in shard order.
Standalone<VectorRef<ReadHotRangeWithMetrics>> joinReadHotRanges(const std::vector<ReadHotSubRangeReply>& replies);

// The range's begin, then each shard's split points (each shard after the first preceded by its
// begin key), then the range's end unless the list already ends with it. `shardBegins[i]` is the
// begin key of the range asked of shard i.
Standalone<VectorRef<KeyRef>> joinSplitPoints(KeyRangeRef range, const std::vector<KeyRef>& shardBegins,
                                              const std::vector<SplitRangeReply>& replies);
