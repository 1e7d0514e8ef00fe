// AsyncMap: entries at the default value live only while waited on; trigger and signalRange.
#include "flow/actor/AsyncMap.h"

#include "flow/actor/UnitTest.h"

namespace {

// Exposes the entry count.
struct CountedMap : AsyncMap<int, bool> {
	size_t entries() const { return items.size(); }
};

} // namespace

TEST_CASE("/flow/AsyncMap/entries") {
	CountedMap map;
	Future<Void> waiting = map.changeFuture(1);
	ASSERT_EQ(map.entries(), 1u);
	waiting = Future<Void>();
	ASSERT_EQ(map.entries(), 0u);

	// Two waiters: the entry stays until the last goes.
	Future<Void> a = map.changeFuture(2), b = map.changeFuture(2);
	a = Future<Void>();
	ASSERT_EQ(map.entries(), 1u);
	b = Future<Void>();
	ASSERT_EQ(map.entries(), 0u);

	map.signalKey(3);
	ASSERT_EQ(map.entries(), 0u);
	Future<Void> fired = map.changeFuture(3);
	map.signalKey(3);
	ASSERT(fired.isReady());
	ASSERT_EQ(map.entries(), 0u);
	co_return Void();
}

TEST_CASE("/flow/AsyncMap/signalRange") {
	CountedMap map;
	Future<Void> f1 = map.changeFuture(1), f2 = map.changeFuture(2), f5 = map.changeFuture(5);
	map.signalRange(2, 2);
	ASSERT(!f2.isReady());
	map.signalRange(1, 5);
	ASSERT(f1.isReady() && f2.isReady() && !f5.isReady());
	ASSERT_EQ(map.entries(), 3u);
	f5 = Future<Void>();
	co_return Void();
}

TEST_CASE("/flow/AsyncMap/yielded") {
	YieldedAsyncMap<int, bool> map;
	Future<Void> waiting = map.changeFuture(1);
	map.signalKey(1);
	co_await waiting;
	co_return Void();
}

TEST_CASE("/flow/AsyncMap/clearAndDestroy") {
	Future<Void> orphaned;
	{
		CountedMap map;
		// An entry woken by signalRange stays, unwatched, until cleared.
		Future<Void> waiting = map.changeFuture(1);
		map.signalRange(1, 3);
		ASSERT(waiting.isReady());
		waiting = Future<Void>();
		ASSERT_EQ(map.entries(), 1u);
		map.clearUnwatched();
		ASSERT_EQ(map.entries(), 0u);
		orphaned = map.changeFuture(2);
	}
	// The map went while a waiter held its change future.
	ASSERT(orphaned.isError() && orphaned.getError().code() == error_code_broken_promise);
	co_return Void();
}
