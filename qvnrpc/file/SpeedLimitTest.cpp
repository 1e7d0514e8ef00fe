// SpeedLimit's budget: an empty start, callers queued behind the whole deficit, returned units
// capped at the limit, and waiters failed or released only while they wait.
#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/net/Network.h"
#include "qvnrpc/file/SpeedLimit.h"

TEST_CASE("/backup/speedLimit/budget") {
	// A window long enough that no refill happens while the test runs.
	auto limiter = makeReference<SpeedLimit>(100, 1e6);
	Future<Void> first = limiter->waitAllowance(50);
	Future<Void> second = limiter->waitAllowance(50);
	ASSERT(!first.isReady() && !second.isReady());
	ASSERT_EQ(limiter->currentBudget(), int64_t(-100));

	// Returned units pay back the deficit and never lift the budget above the limit.
	limiter->returnUnits(-40);
	ASSERT_EQ(limiter->currentBudget(), int64_t(-100));
	limiter->returnUnits(1000);
	ASSERT_EQ(limiter->currentBudget(), int64_t(100));
	Future<Void> granted = limiter->waitAllowance(100);
	ASSERT(granted.isReady());

	// Only the callers waiting at that moment fail; the next one waits afresh.
	limiter->killWaiters(io_error());
	co_await ready(first);
	co_await ready(second);
	ASSERT(first.isError() && first.getError().code() == error_code_io_error);
	ASSERT(second.isError() && second.getError().code() == error_code_io_error);
	Future<Void> third = limiter->waitAllowance(250); // more than a window: never refused
	ASSERT(!third.isReady());
	ASSERT_EQ(limiter->currentBudget(), int64_t(-250));
	limiter->releaseWaiters();
	co_await third;
	ASSERT_EQ(limiter->currentBudget(), int64_t(-250));
	Future<Void> fourth = limiter->waitAllowance(0);
	ASSERT(!fourth.isReady());

	// A limiter dropped with waiters leaves them to their delays without an error.
	auto brief = makeReference<SpeedLimit>(1000, 1.0);
	Future<Void> pending = brief->waitAllowance(20);
	ASSERT(!pending.isReady());
	brief.clear();
	co_await pending;
	co_return Void();
}

TEST_CASE("/backup/speedLimit/refill") {
	// After an idle time far beyond the window, the budget holds one window, never more.
	auto limiter = makeReference<SpeedLimit>(1000, 0.01);
	co_await delay(0.05);
	Future<Void> within = limiter->waitAllowance(1000);
	ASSERT(within.isReady());
	ASSERT_EQ(limiter->currentBudget(), int64_t(0));
	// A deficit is paid for by the passing time.
	Future<Void> waiting = limiter->waitAllowance(500);
	co_await waiting;
	co_return Void();
}
