// FlowLock admission order and release, Releaser, and BoundedFlowLock's window.
#include "flow/actor/FlowLock.h"

#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/FlowLock/admission") {
	FlowLock lock(10);
	// A request larger than the permits is admitted on an idle lock.
	Future<Void> big = lock.take(TaskPriority::DefaultYield, 15);
	ASSERT_EQ(lock.activePermits(), 15);
	co_await big;
	lock.release(15);

	Future<Void> eight = lock.take(TaskPriority::DefaultYield, 8);
	Future<Void> five = lock.take(TaskPriority::DefaultYield, 5);
	ASSERT_EQ(lock.waiters(), 1);
	// A request that fits is admitted even while an earlier one waits.
	Future<Void> two = lock.take(TaskPriority::DefaultYield, 2);
	ASSERT_EQ(lock.activePermits(), 10);
	co_await eight;
	co_await two;
	lock.release(8);
	ASSERT_EQ(lock.activePermits(), 7);
	ASSERT_EQ(lock.waiters(), 0);
	co_await five;
	lock.release(7);

	// A waiting request that is cancelled leaves without ever being counted, letting the next in.
	Future<Void> all = lock.take(TaskPriority::DefaultYield, 10);
	Future<Void> cancelled = lock.take(TaskPriority::DefaultYield, 10);
	Future<Void> next = lock.take(TaskPriority::DefaultYield, 1);
	co_await all;
	cancelled = Future<Void>();
	ASSERT_EQ(lock.waiters(), 1);
	lock.release(10);
	ASSERT_EQ(lock.activePermits(), 1);
	co_await next;
	{ FlowLock::Releaser releaser(lock, 1); }
	ASSERT_EQ(lock.activePermits(), 0);

	Optional<Error> err;
	try {
		lock.release(1);
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_internal_error);
	co_return Void();
}

TEST_CASE("/flow/FlowLock/destroyed") {
	// An admitted taker still pausing, and one still waiting: both see broken_promise.
	Future<Void> pausing, waiting;
	{
		FlowLock lock(1);
		Future<Void> first = lock.take();
		co_await first;
		pausing = lock.take();
		lock.release(1);
		ASSERT(!pausing.isReady());
		waiting = lock.take();
		ASSERT_EQ(lock.waiters(), 1);
	}
	ASSERT(pausing.isError() && pausing.getError().code() == error_code_broken_promise);
	ASSERT(waiting.isError() && waiting.getError().code() == error_code_broken_promise);
	co_return Void();
}

TEST_CASE("/flow/FlowLock/releaseWhen") {
	FlowLock lock(3);
	Future<Void> taken = lock.take(TaskPriority::DefaultYield, 3);
	co_await taken;
	Promise<Void> signal;
	Future<Void> releasing = lock.releaseWhen(signal.getFuture(), 3);
	ASSERT_EQ(lock.activePermits(), 3);
	signal.send(Void());
	ASSERT_EQ(lock.activePermits(), 0);
	co_return Void();
}

TEST_CASE("/flow/BoundedFlowLock/window") {
	BoundedFlowLock lock(1, 2);
	Future<int64_t> p1 = lock.take(), p2 = lock.take(), p3 = lock.take(), p4 = lock.take();
	ASSERT(p1.isReady() && p2.isReady() && p3.isReady());
	ASSERT_EQ(p3.get(), 3);
	ASSERT(!p4.isReady());
	{ BoundedFlowLock::Releaser first(&lock, p1.get()); }
	ASSERT_EQ(p4.get(), 4);
	co_return Void();
}
