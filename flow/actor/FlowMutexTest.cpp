// FlowMutex: holders are served in take order; an unreleased lock breaks the next holder.
#include "flow/actor/FlowMutex.h"

#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/FlowMutex/order") {
	FlowMutex mutex;
	Future<FlowMutex::Lock> a = mutex.take(), b = mutex.take(), c = mutex.take();
	ASSERT(a.isReady() && !b.isReady() && !c.isReady());
	FlowMutex::Lock lockA = a.get();
	lockA.release();
	ASSERT(b.isReady() && !c.isReady());
	FlowMutex::Lock lockB = b.get();
	lockB.release();
	ASSERT(c.isReady());

	// Dropped unreleased: broken_promise for the next take, or a wait forever.
	for (bool neverOnBrokenPromise : {false, true}) {
		FlowMutex m(neverOnBrokenPromise);
		{
			Future<FlowMutex::Lock> held = m.take();
			ASSERT(held.isReady());
		}
		Future<FlowMutex::Lock> next = m.take();
		if (neverOnBrokenPromise)
			ASSERT(!next.isReady());
		else
			ASSERT(next.isError() && next.getError().code() == error_code_broken_promise);
	}
	co_return Void();
}
