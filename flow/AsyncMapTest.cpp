// AsyncMap: entries at the default value live only while waited on; trigger and triggerRange.
#include "flow/AsyncMap.h"

#include "flow/UnitTest.h"

namespace {

// Exposes the entry count.
struct CountedMap : AsyncMap<int, bool> {
	size_t entries() const { return items.size(); }
};

} // namespace

TEST_CASE("/flow/AsyncMap/entries") {
	CountedMap map;
	Future<Void> waiting = map.onChange(1);
	ASSERT_EQ(map.entries(), 1u);
	waiting = Future<Void>();
	ASSERT_EQ(map.entries(), 0u);

	// Two waiters: the entry stays until the last goes.
	Future<Void> a = map.onChange(2), b = map.onChange(2);
	a = Future<Void>();
	ASSERT_EQ(map.entries(), 1u);
	b = Future<Void>();
	ASSERT_EQ(map.entries(), 0u);

	map.trigger(3);
	ASSERT_EQ(map.entries(), 0u);
	Future<Void> fired = map.onChange(3);
	map.trigger(3);
	ASSERT(fired.isReady());
	ASSERT_EQ(map.entries(), 0u);
	co_return Void();
}

TEST_CASE("/flow/AsyncMap/triggerRange") {
	CountedMap map;
	Future<Void> f1 = map.onChange(1), f2 = map.onChange(2), f5 = map.onChange(5);
	map.triggerRange(2, 2);
	ASSERT(!f2.isReady());
	map.triggerRange(1, 5);
	ASSERT(f1.isReady() && f2.isReady() && !f5.isReady());
	ASSERT_EQ(map.entries(), 3u);
	f5 = Future<Void>();
	co_return Void();
}

TEST_CASE("/flow/AsyncMap/yielded") {
	YieldedAsyncMap<int, bool> map;
	Future<Void> waiting = map.onChange(1);
	map.trigger(1);
	co_await waiting;
	co_return Void();
}
