// timeout, timeoutError, recurring and recurringAsync against the event loop's clock.
#include "flow/actor/TimedActors.h"

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/TimedActors/timeout") {
	Promise<int> slow;
	Future<int> expired = timeoutError(slow.getFuture(), 0.01);
	Future<int> defaulted = timeout(slow.getFuture(), 0.01, -1);
	Future<int> quick = timeoutError(Future<int>(7), 0.01);
	ASSERT_EQ(quick.get(), 7);
	Optional<Error> err;
	try {
		co_await expired;
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_timed_out);
	int value = co_await defaulted;
	ASSERT_EQ(value, -1);
	// Nothing waits on the input any more.
	ASSERT_EQ(slow.getFutureReferenceCount(), 0);
	co_return Void();
}

TEST_CASE("/flow/TimedActors/recurring") {
	int calls = 0;
	double start = now();
	Future<Void> ticking = recurring([&calls] { ++calls; }, 0.005);
	Future<Void> wait = delay(0.05);
	co_await wait;
	ticking = Future<Void>();
	ASSERT(calls >= 1 && calls <= int((now() - start) / 0.005) + 1);

	// A failing call ends the loop with its error.
	Future<Void> failing = recurring([] { throw io_error(); }, 0);
	Optional<Error> err;
	try {
		co_await failing;
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_io_error);

	// Each start drops the previous future, cancelling work still running.
	int started = 0;
	std::vector<Promise<Void>> pending;
	Future<Void> async = recurringAsync(
	    [&] {
		    ++started;
		    pending.emplace_back();
		    return pending.back().getFuture();
	    },
	    0.005, false, 0);
	while (started < 3) {
		Future<Void> tick = delay(0.005);
		co_await tick;
	}
	async = Future<Void>();
	for (size_t i = 0; i + 1 < pending.size(); ++i)
		ASSERT_EQ(pending[i].getFutureReferenceCount(), 0);
	co_return Void();
}
