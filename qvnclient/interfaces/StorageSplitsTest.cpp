// The split walk over scripted replies, and the joins of per-shard answers.
#include "qvnclient/interfaces/StorageSplits.h"

#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {

SplitMetricsReply splitReply(std::vector<std::string> keys, bool more, int64_t accumulatedBytes) {
	SplitMetricsReply reply;
	for (const std::string& key : keys)
		reply.splitKeys.push_back(reply.arena, KeyRef(reply.arena, StringRef(key)));
	reply.more = more;
	reply.accumulated.bytes = accumulatedBytes;
	return reply;
}

std::vector<std::string> texts(const Standalone<VectorRef<KeyRef>>& keys) {
	std::vector<std::string> out;
	for (const KeyRef& key : keys)
		out.push_back(key.toString());
	return out;
}

} // namespace

TEST_CASE("/qvnclient/StorageSplits/walk") {
	const StorageMetrics limit{300, 0, 0, 0, 0};
	struct Case {
		std::vector<SplitMetricsReply> replies;
		std::vector<std::string> expected; // empty: the walk fails with all_alternatives_failed
		std::vector<std::string> requestBegins;
	};
	// Shards [a, m) and [m, z) of the range [a, z); the last accumulated decides the remainder.
	const std::vector<Case> cases = {
	    // A big remainder keeps the last split point.
	    {{splitReply({"c"}, true, 0), splitReply({"e"}, false, 250), splitReply({"p"}, false, 250)},
	     {"a", "c", "e", "p", "z"},
	     {"a", "c", "m"}},
	    // A remainder of at most two thirds of a piece (200) joins the piece before it.
	    {{splitReply({"c", "e"}, false, 0), splitReply({}, false, 200)}, {"a", "c", "z"}, {"a", "m"}},
	    // No split points at all: begin and end.
	    {{splitReply({}, false, 0), splitReply({}, false, 10)}, {"a", "z"}, {"a", "m"}},
	    // More, but nothing returned: on to the next shard.
	    {{splitReply({}, true, 0), splitReply({"q"}, false, 290)}, {"a", "q", "z"}, {"a", "m"}},
	    // Split points that do not advance.
	    {{splitReply({"c"}, false, 0), splitReply({"b"}, false, 0)}, {}, {"a", "m"}},
	};
	for (const Case& c : cases) {
		SplitMetricsWalk walk(KeyRangeRef("a"_sr, "z"_sr),
		                      {KeyRange(KeyRangeRef("a"_sr, "m"_sr)), KeyRange(KeyRangeRef("m"_sr, "z"_sr))}, limit,
		                      StorageMetrics{1000, 0, 0, 0, 0}, 7);
		std::vector<std::string> begins;
		int failure = 0;
		for (const SplitMetricsReply& reply : c.replies) {
			ASSERT(!walk.done());
			const SplitMetricsRequest request = walk.nextRequest();
			begins.push_back(request.keys.begin.toString());
			ASSERT(request.splitOption == 7 && request.pieceLimit == limit);
			ASSERT_EQ(request.finalShard, request.keys.end == "z"_sr);
			failure = errorCodeOf([&] { walk.onReply(reply); });
			if (failure) break;
		}
		ASSERT(begins == c.requestBegins);
		if (c.expected.empty()) {
			ASSERT_EQ(failure, error_code_all_alternatives_failed);
			continue;
		}
		ASSERT(walk.done());
		ASSERT(texts(walk.finish(2.0 / 3)) == c.expected);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/StorageSplits/joins") {
	std::vector<SplitRangeReply> replies(3);
	replies[0].splitPoints.push_back(replies[0].arena, "c"_sr);
	replies[2].splitPoints.push_back(replies[2].arena, "t"_sr);
	replies[2].splitPoints.push_back(replies[2].arena, "z"_sr);
	ASSERT(texts(joinSplitPoints(KeyRangeRef("a"_sr, "z"_sr), {"a"_sr, "h"_sr, "p"_sr}, replies)) ==
	       std::vector<std::string>({"a", "c", "h", "p", "t", "z"}));
	replies[2].splitPoints.pop_back();
	ASSERT(texts(joinSplitPoints(KeyRangeRef("a"_sr, "z"_sr), {"a"_sr, "h"_sr, "p"_sr}, replies)) ==
	       std::vector<std::string>({"a", "c", "h", "p", "t", "z"}));

	std::vector<ReadHotSubRangeReply> hot(2);
	hot[0].readHotRanges.push_back(hot[0].arena, ReadHotRangeWithMetrics{KeyRangeRef("a"_sr, "b"_sr), 1, 2, 3, 4});
	hot[1].readHotRanges.push_back(hot[1].arena, ReadHotRangeWithMetrics{KeyRangeRef("x"_sr, "y"_sr), 5, 6, 7, 8});
	Standalone<VectorRef<ReadHotRangeWithMetrics>> joined = joinReadHotRanges(hot);
	ASSERT(joined.size() == 2 && joined[1].keys.begin == "x"_sr && joined[1].readMetric4 == 8);
	co_return Void();
}
