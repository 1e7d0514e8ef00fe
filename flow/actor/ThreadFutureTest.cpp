// The thread-safe variable: reads before and after setting, callback firing order and threads,
// multi-callback bookkeeping, blocking waits, and the hand-offs to the network thread.
#include "flow/actor/ThreadFuture.h"

#include <thread>
#include <vector>

#include "flow/net/Network.h"
#include "flow/platform/ThreadHelper.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {

// Records the order and thread of its firing.
struct Recorder final : ThreadCallback {
	int id;
	std::vector<int>* order;
	std::thread::id firedOn;
	Recorder(int id, std::vector<int>* order) : id(id), order(order) {}
	void fire(const Void&, int&) override {
		order->push_back(id);
		firedOn = std::this_thread::get_id();
	}
	void error(const Error&, int&) override { order->push_back(-id); }
};

} // namespace

TEST_CASE("/flow/ThreadFuture/getAndSet") {
	ThreadFuture<int> f(new ThreadSingleAssignmentVar<int>());
	ASSERT(!f.isReady());
	ASSERT_EQ(errorCodeOf([&] { f.get(); }), error_code_future_not_set);
	f.getPtr()->send(7);
	ASSERT_EQ(f.get(), 7);
	ASSERT_EQ(errorCodeOf([&] { f.getError(); }), error_code_future_not_error);
	// A second set is refused and leaves the first value.
	ASSERT_EQ(errorCodeOf([&] { f.getPtr()->send(8); }), error_code_internal_error);
	ASSERT(!f.getPtr()->trySendError(io_error()));
	ASSERT_EQ(f.get(), 7);
	// Cancelling a ready variable only gives up the canceller's reference, here and now.
	ThreadFuture<int> canceller = f;
	ASSERT_EQ(f.getPtr()->referenceCount(), 2);
	canceller.cancel();
	ASSERT(!canceller.isValid());
	ASSERT_EQ(f.getPtr()->referenceCount(), 1);

	ThreadFuture<int> failed(new ThreadSingleAssignmentVar<int>());
	ASSERT(failed.getPtr()->trySendError(io_error()));
	ASSERT(failed.isError());
	ASSERT_EQ(errorCodeOf([&] { failed.get(); }), error_code_io_error);
	co_return Void();
}

TEST_CASE("/flow/ThreadFuture/callbacks") {
	std::vector<int> order;
	Recorder r1(1, &order), r2(2, &order), r3(3, &order), r4(4, &order);
	{
		// Fired on the setting thread after the lock is released, last registered first.
		ThreadFuture<Void> f(new ThreadSingleAssignmentVar<Void>());
		int userParam = 0;
		for (Recorder* r : {&r1, &r2, &r3})
			f.registerCallback(r, userParam);
		std::thread setter([var = f.getPtr()] { var->send(Void()); });
		setter.join();
		ASSERT((order == std::vector<int>{3, 2, 1}));
		ASSERT(r1.firedOn != std::this_thread::get_id());
		// Registered on a ready variable: fires at once, here.
		f.registerCallback(&r4, userParam);
		ASSERT_EQ(order.back(), 4);
		ASSERT(r4.firedOn == std::this_thread::get_id());
	}
	{
		// Removing the middle one moves the last into its place.
		order.clear();
		auto* multi = new ThreadMultiCallback();
		multi->add(&r1);
		multi->add(&r2);
		multi->add(&r3);
		ASSERT(multi->removeCallback(&r2));
		ASSERT_EQ(r3.getHolder(multi)->index, 1);
		ASSERT(!multi->removeCallback(&r2));
		int loopDepth = 0;
		multi->error(io_error(), loopDepth);
		ASSERT((order == std::vector<int>{-3, -1}));
		multi->destroy();
	}
	co_return Void();
}

TEST_CASE("/flow/ThreadFuture/largeMultiCallback") {
	for (int waiters : {10000, 10001}) {
		TraceEventCapture capture;
		std::vector<int> order;
		std::vector<Recorder> recorders;
		recorders.reserve(waiters);
		ThreadFuture<Void> f(new ThreadSingleAssignmentVar<Void>());
		int userParam = 0;
		for (int i = 0; i < waiters; ++i) {
			recorders.emplace_back(i, &order);
			f.registerCallback(&recorders.back(), userParam);
		}
		f.getPtr()->send(Void());
		ASSERT_EQ(int(order.size()), waiters);
		auto events = capture.eventsOfType("LargeMultiCallback");
		if (waiters == 10000) {
			ASSERT(events.empty());
		} else {
			ASSERT_EQ(events.size(), 1u);
			ASSERT_EQ(TraceEventCapture::field(events[0], "CallbacksSize"), "10001");
		}
	}
	co_return Void();
}

TEST_CASE("/flow/ThreadFuture/waitUntilReady") {
	ThreadFuture<int> f(new ThreadSingleAssignmentVar<int>());
	std::thread waiter([f] {
		f.waitUntilReady();
		ASSERT_EQ(f.get(), 5);
	});
	f.getPtr()->send(5);
	waiter.join();
	f.waitUntilReady();
	co_return Void();
}

TEST_CASE("/flow/safeThreadFutureToFuture/Send") {
	if (g_network->isSimulated()) co_return Void();
	ThreadFuture<Void> f(new ThreadSingleAssignmentVar<Void>());
	std::thread setter([f] { f.getPtr()->send(Void()); });
	Future<Void> received = safeThreadFutureToFuture(f);
	co_await received;
	setter.join();
	co_return Void();
}

TEST_CASE("/flow/safeThreadFutureToFuture/Cancel") {
	if (g_network->isSimulated()) co_return Void();
	ThreadFuture<Void> f = onMainThread([] { return Future<Void>(Never()); });
	std::thread canceller([f]() mutable { f.cancel(); });
	Future<Void> received = safeThreadFutureToFuture(f);
	Optional<Error> err;
	try {
		co_await received;
		ASSERT(false);
	} catch (...) {
		err = currentError();
	}
	canceller.join();
	Error e = err.get();
	ASSERT(e.code() == error_code_actor_cancelled);
	co_return Void();
}

TEST_CASE("/flow/ThreadHelper/onMainThread") {
	// Even a value that is ready at once reaches the caller only through the loop.
	ThreadFuture<int> value = onMainThread([] { return Future<int>(11); });
	Future<int> received = safeThreadFutureToFuture(value);
	ASSERT(!received.isReady());
	int v = co_await received;
	ASSERT_EQ(v, 11);

	ThreadFuture<int> failing = onMainThread([]() -> Future<int> { throw io_error(); });
	Future<int> failed = safeThreadFutureToFuture(failing);
	Optional<Error> err;
	try {
		co_await failed;
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_io_error);

	bool ran = false;
	std::thread poster([&ran] { onMainThreadVoid([&ran] { ran = true; }); });
	poster.join();
	while (!ran) {
		Future<Void> turn = delay(0);
		co_await turn;
	}
	co_return Void();
}
