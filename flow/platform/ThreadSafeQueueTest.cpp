// The cross-thread queue: the sleep-token hand-shake step by step, and many producers against
// one consumer that keeps declaring itself asleep.
#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "flow/platform/ThreadSafeQueue.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/ThreadSafeQueue/sleepToken") {
	ThreadSafeQueue<int> q;
	ASSERT(!q.pop().present());
	ASSERT(q.canSleep());
	// The first push finds the consumer asleep; later ones do not.
	ASSERT(q.push(1));
	ASSERT(!q.canSleep());
	ASSERT(!q.canSleep());
	ASSERT(!q.push(2));
	ASSERT(!q.push(3));
	ASSERT_EQ(q.pop().get(), 1);
	ASSERT_EQ(q.pop().get(), 2);
	ASSERT(!q.push(4));
	ASSERT_EQ(q.pop().get(), 3);
	ASSERT_EQ(q.pop().get(), 4);
	ASSERT(!q.pop().present());
	ASSERT(q.canSleep());
	co_return Void();
}

TEST_CASE("/flow/ThreadSafeQueue/threeProducers") {
	constexpr std::array<int64_t, 3> counts = {1000000, 100000, 1000000};
	ThreadSafeQueue<int64_t> q;
	std::vector<std::thread> producers;
	for (int64_t p = 0; p < int64_t(counts.size()); ++p)
		producers.emplace_back([&q, &counts, p] {
			for (int64_t i = 0; i < counts[p]; ++i)
				q.push((p << 20) + i);
		});

	std::array<int64_t, 3> next = {0, 0, 0};
	int64_t remaining = counts[0] + counts[1] + counts[2];
	int64_t popped = 0;
	while (remaining) {
		Optional<int64_t> v = q.pop();
		if (!v.present()) {
			if (popped % 4 == 0) q.canSleep();
			continue;
		}
		++popped;
		int64_t producer = v.get() >> 20;
		ASSERT(producer >= 0 && producer < 3);
		// Each producer's values arrive exactly once and in the order pushed.
		ASSERT_EQ(v.get() & ((1 << 20) - 1), next[producer]);
		++next[producer];
		--remaining;
	}
	for (std::thread& t : producers)
		t.join();
	ASSERT(!q.pop().present());
	for (size_t p = 0; p < counts.size(); ++p)
		ASSERT_EQ(next[p], counts[p]);
	co_return Void();
}
