// The reactor's bounded sleep, its wake-up from another thread, and the eventfd read.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "flow/net/AsioReactor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/UnitTest.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST_CASE("/flow/AsioReactor/sleep") {
	struct Case {
		double sleep;
		double wakeAfter; // < 0: nobody wakes it
		double atLeast;
		double atMost;
	};
	const Case cases[] = {
	    {0.2, -1, 0.19, 1.0},    // the timer ends it
	    {0.5, 0.05, 0.04, 0.4},  // the wake-up ends it first
	    {5e12, 0.05, 0.04, 1.0}, // no timer: only the wake-up ends it
	};
	for (const Case& c : cases) {
		NetworkMetric<int64_t> events;
		ASIOReactor reactor(events);
		std::thread waker;
		if (c.wakeAfter >= 0)
			waker = std::thread([&reactor, c] {
				std::this_thread::sleep_for(std::chrono::duration<double>(c.wakeAfter));
				reactor.wake();
			});
		auto start = std::chrono::steady_clock::now();
		reactor.sleep(c.sleep);
		double slept = secondsSince(start);
		if (waker.joinable()) waker.join();
		ASSERT(slept >= c.atLeast && slept <= c.atMost);
		ASSERT_EQ(int64_t(events), 1);
	}
	co_return Void();
}

TEST_CASE("/flow/AsioReactor/shortSleepOnlyYields") {
	NetworkMetric<int64_t> events;
	ASIOReactor reactor(events);
	auto start = std::chrono::steady_clock::now();
	// At or below BUSY_WAIT_THRESHOLD (0 by default) nothing blocks and nothing counts.
	reactor.sleep(0);
	reactor.sleep(-1);
	ASSERT(secondsSince(start) < 0.1);
	ASSERT_EQ(int64_t(events), 0);
	co_return Void();
}

TEST_CASE("/flow/AsioReactor/eventFD") {
	NetworkMetric<int64_t> events;
	ASIOReactor reactor(events);
	Reference<IEventFD> efd(new ASIOReactor::EventFD(&reactor));
	Future<int64_t> value = efd->read();
	std::thread writer([fd = efd->getFD()] {
		uint64_t three = 3;
		ASSERT(::write(fd, &three, sizeof(three)) == sizeof(three));
	});
	writer.join();
	reactor.sleep(1.0);
	reactor.react();
	ASSERT(value.isReady());
	ASSERT_EQ(value.get(), 3);
	co_return Void();
}
