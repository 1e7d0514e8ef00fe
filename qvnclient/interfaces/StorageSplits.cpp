// The split walk by metrics and the joins of per-shard split and read-hot answers.
#include "qvnclient/interfaces/StorageSplits.h"

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"

SplitMetricsWalk::SplitMetricsWalk(KeyRangeRef range, std::vector<KeyRange> shards, StorageMetrics pieceLimit,
                                   StorageMetrics rangeEstimate, Optional<int32_t> splitOption)
    : range(arena, range),
      shards(std::move(shards)),
      pieceLimit(pieceLimit),
      rangeEstimate(rangeEstimate),
      splitOption(splitOption) {
	points.push_back(arena, this->range.begin);
	if (!this->shards.empty()) resumeAt = this->shards[0].begin;
}

SplitMetricsRequest SplitMetricsWalk::nextRequest() const {
	ASSERT(!done());
	SplitMetricsRequest request;
	request.keys = KeyRangeRef(request.arena, KeyRangeRef(resumeAt, shards[shard].end));
	request.pieceLimit = pieceLimit;
	request.accumulated = accumulated;
	request.rangeEstimate = rangeEstimate;
	request.finalShard = shard + 1 == shards.size();
	request.splitOption = splitOption;
	return request;
}

void SplitMetricsWalk::onReply(const SplitMetricsReply& reply) {
	ASSERT(!done());
	if (!reply.splitKeys.empty() && reply.splitKeys[0] <= points.back()) throw all_alternatives_failed();
	for (const KeyRef& key : reply.splitKeys)
		points.push_back(arena, KeyRef(arena, key));
	accumulated = reply.accumulated;
	if (reply.more && !reply.splitKeys.empty()) {
		resumeAt = points.back();
		return;
	}
	if (++shard < shards.size()) resumeAt = shards[shard].begin;
}

Standalone<VectorRef<KeyRef>> SplitMetricsWalk::finish(double unfairSplitLimit) const {
	Standalone<VectorRef<KeyRef>> result;
	result.append(result.arena(), points.begin(), points.size());
	auto fair = [&](int64_t have, int64_t limit) { return have <= int64_t(double(limit) * unfairSplitLimit); };
	const bool smallRemainder =
	    fair(accumulated.bytes, pieceLimit.bytes) && fair(accumulated.measure1, pieceLimit.measure1) &&
	    fair(accumulated.measure2, pieceLimit.measure2) && fair(accumulated.measure3, pieceLimit.measure3) &&
	    fair(accumulated.measure4, pieceLimit.measure4);
	if (smallRemainder && result.size() > 1) result.pop_back();
	if (shards.empty() || range.end <= shards.back().end) result.push_back(result.arena(), range.end);
	return result;
}

Standalone<VectorRef<ReadHotRangeWithMetrics>> joinReadHotRanges(const std::vector<ReadHotSubRangeReply>& replies) {
	Standalone<VectorRef<ReadHotRangeWithMetrics>> joined;
	for (const ReadHotSubRangeReply& reply : replies) {
		joined.arena().keepAlive(reply.arena);
		joined.append(joined.arena(), reply.readHotRanges.begin(), reply.readHotRanges.size());
	}
	return joined;
}

Standalone<VectorRef<KeyRef>> joinSplitPoints(KeyRangeRef range, const std::vector<KeyRef>& shardBegins,
                                              const std::vector<SplitRangeReply>& replies) {
	ASSERT(shardBegins.size() == replies.size());
	Standalone<VectorRef<KeyRef>> joined;
	joined.push_back(joined.arena(), KeyRef(joined.arena(), range.begin));
	for (size_t i = 0; i < replies.size(); ++i) {
		if (i > 0) joined.push_back(joined.arena(), KeyRef(joined.arena(), shardBegins[i]));
		for (const KeyRef& point : replies[i].splitPoints)
			joined.push_back(joined.arena(), KeyRef(joined.arena(), point));
	}
	if (joined.back() != range.end) joined.push_back(joined.arena(), KeyRef(joined.arena(), range.end));
	return joined;
}
