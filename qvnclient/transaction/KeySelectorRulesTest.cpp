// Key selectors by example: the two that need no storage server, the conflict ranges of the usual
// forms, and the empty range sent when a resolution fails or is dropped.
#include "qvnclient/transaction/KeySelectorRules.h"

#include <vector>

#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/KeySelectorRules/conflictRanges") {
	struct Row {
		KeySelectorRef selector;
		const char* resolved;
		std::string begin, end;
	};
	const std::vector<Row> rows = {
		{ lastLessOrEqual("s"_sr), "p", "p", std::string("s\x00", 2) },
		{ lastLessThan("s"_sr), "p", "p", "s" },
		{ firstGreaterOrEqual("s"_sr), "u", "s", std::string("u\x00", 2) },
		{ firstGreaterThan("s"_sr), "u", std::string("s\x00", 2), std::string("u\x00", 2) },
		{ KeySelectorRef("s"_sr, false, 3), "w", "s", std::string("w\x00", 2) },
		{ KeySelectorRef("s"_sr, true, -2), "a", "a", std::string("s\x00", 2) },
	};
	for (const Row& row : rows) {
		const auto [b, e] = selectorConflictRange(row.selector, StringRef(std::string_view(row.resolved)));
		ASSERT(b == StringRef(row.begin) && e == StringRef(row.end));
	}
	ASSERT(resolveWithoutStorage(firstGreaterOrEqual("k"_sr)).get() == "k"_sr);
	ASSERT(resolveWithoutStorage(firstGreaterThan("k"_sr)).get() == "k\x00"_sr);
	ASSERT(resolveWithoutStorage(firstGreaterThan("\xff\xff"_sr)).get() == "\xff\xff"_sr);
	ASSERT(!resolveWithoutStorage(lastLessOrEqual("k"_sr)).present());
	ASSERT(movesBackward(lastLessThan("k"_sr)) && movesBackward(KeySelectorRef("k"_sr, false, -3)));
	ASSERT(!movesBackward(lastLessOrEqual("k"_sr)) && !movesBackward(firstGreaterOrEqual("k"_sr)));
	co_return Void();
}

TEST_CASE("/qvnclient/KeySelectorRules/deliverConflictRange") {
	{
		Promise<Key> resolution;
		Promise<std::pair<Key, Key>> range;
		Future<Key> key = deliverConflictRange(resolution.getFuture(), KeySelector(firstGreaterOrEqual("s"_sr)), range);
		resolution.send(Key("u"_sr));
		ASSERT(key.isReady() && key.get() == "u"_sr);
		ASSERT(range.getFuture().get() == std::make_pair(Key("s"_sr), Key("u\x00"_sr)));
	}
	{
		// A failed resolution still answers the commit: the empty pair, then the error.
		Promise<Key> resolution;
		Promise<std::pair<Key, Key>> range;
		Future<Key> key = deliverConflictRange(resolution.getFuture(), KeySelector(lastLessThan("s"_sr)), range);
		resolution.sendError(wrong_shard_server());
		ASSERT(key.isError() && key.getError().code() == error_code_wrong_shard_server);
		ASSERT(range.getFuture().get() == std::make_pair(Key(), Key()));
	}
	{
		// So does a dropped one.
		Promise<Key> resolution;
		Promise<std::pair<Key, Key>> range;
		Future<Key> key = deliverConflictRange(resolution.getFuture(), KeySelector(lastLessThan("s"_sr)), range);
		key = Future<Key>();
		ASSERT(range.getFuture().isReady() && range.getFuture().get() == std::make_pair(Key(), Key()));
	}
	co_return Void();
}
