// The generic actors over one future: value and error paths as tables, cancellation releasing
// what an actor holds, and the fire-and-forget forms.
#include "flow/actor/GenericActors.h"

#include <functional>
#include <string>

#include "flow/util/Reference.h"
#include "flow/actor/UnitTest.h"

namespace {

// 0 pending, 1 value, or the error code.
template <class T>
int outcome(const Future<T>& f) {
	return !f.isReady() ? 0 : f.isError() ? f.getError().code() : 1;
}

struct Held : ThreadUnsafeReferenceCounted<Held> {
	bool* alive;
	explicit Held(bool* alive) : alive(alive) { *alive = true; }
	~Held() { *alive = false; }
};

} // namespace

TEST_CASE("/flow/GenericActors/transforms") {
	// Each row: the actor applied to a pending input, its outcome after the input gets a value,
	// and after it gets io_error.
	struct Case {
		const char* name;
		std::function<int(Future<int>)> start; // returns 0; keeps the result in `result`
		int onValue, onError;
	};
	Future<Void> result;
	auto keep = [&](auto f) {
		result = success(map(f, [](auto) { return 0; }));
		return 0;
	};
	const Case cases[] = {
	    {"map", [&](Future<int> f) { return keep(map(f, [](int v) { return v * 2; })); }, 1, error_code_io_error},
	    {"success", [&](Future<int> f) { return keep(success(f)); }, 1, error_code_io_error},
	    {"ready", [&](Future<int> f) { return keep(ready(f)); }, 1, 1},
	    {"errorOr", [&](Future<int> f) { return keep(errorOr(f)); }, 1, 1},
	    {"throwErrorOr", [&](Future<int> f) { return keep(throwErrorOr(errorOr(f))); }, 1, error_code_io_error},
	    {"brokenPromiseToNever", [&](Future<int> f) { return keep(brokenPromiseToNever(f)); }, 1, error_code_io_error},
	    {"uncancellable", [&](Future<int> f) { return keep(uncancellable(f)); }, 1, error_code_io_error},
	    {"chooseActor", [&](Future<int> f) { return keep(chooseActor(f, Future<int>(Never()))); }, 1,
	     error_code_io_error},
	};
	for (const Case& c : cases) {
		for (bool fails : {false, true}) {
			Promise<int> input;
			c.start(input.getFuture());
			ASSERT(!result.isReady());
			if (fails)
				input.sendError(io_error());
			else
				input.send(21);
			ASSERT_EQ(outcome(result), fails ? c.onError : c.onValue);
		}
	}

	ASSERT_EQ(map(Future<int>(21), [](int v) { return v * 2; }).get(), 42);
	ASSERT_EQ(mapAsync(Future<int>(2), [](int v) { return Future<std::string>(std::string(v, 'x')); }).get(), "xx");
	ErrorOr<int> caught = errorOr(Future<int>(io_error())).get();
	ASSERT(caught.isError() && caught.getError().code() == error_code_io_error);
	int stored = 0;
	ASSERT_EQ(store(stored, Future<int>(7)).get(), 7);
	ASSERT_EQ(stored, 7);
	ASSERT_EQ(tag(Future<Void>(Void()), 5).get(), 5);
	ASSERT_EQ(tagError<int>(Future<Void>(Void()), timed_out()).getError().code(), error_code_timed_out);

	// A dropped promise becomes a future that never fires.
	Promise<int> dropped;
	Future<int> never = brokenPromiseToNever(dropped.getFuture());
	dropped = Promise<int>();
	ASSERT(!never.isReady());
	co_return Void();
}

TEST_CASE("/flow/GenericActors/holdWhile") {
	for (bool cancel : {false, true}) {
		bool alive = false;
		Promise<int> input;
		Future<int> held = holdWhile(makeReference<Held>(&alive), input.getFuture());
		ASSERT(alive);
		if (cancel)
			held = Future<int>();
		else
			input.send(1);
		ASSERT(!alive);
	}
	co_return Void();
}

TEST_CASE("/flow/GenericActors/uncancellable") {
	// Dropping the result leaves the input's actor running to its end.
	Promise<int> inner;
	bool ran = false;
	Future<int> work = map(inner.getFuture(), [&ran](int v) {
		ran = true;
		return v;
	});
	Future<int> guarded = uncancellable(work);
	work = Future<int>();
	guarded = Future<int>();
	inner.send(1);
	ASSERT(ran);
	co_return Void();
}

TEST_CASE("/flow/GenericActors/tagAndForward") {
	struct Case {
		bool signalFails;
		bool sendsError;
		int expected;
	};
	const Case cases[] = {
	    {false, false, 1},
	    {false, true, error_code_timed_out},
	    {true, false, error_code_broken_promise},
	    {true, true, error_code_broken_promise},
	};
	for (const Case& c : cases) {
		Promise<int> output;
		Future<int> result = output.getFuture();
		Promise<Void> signal;
		if (c.sendsError)
			tagAndForwardError(&output, timed_out(), signal.getFuture());
		else
			tagAndForward(&output, 1, signal.getFuture());
		ASSERT(!output.isValid());
		ASSERT(!result.isReady());
		if (c.signalFails)
			signal.sendError(io_error());
		else
			signal.send(Void());
		ASSERT_EQ(outcome(result), c.expected);
	}
	co_return Void();
}

TEST_CASE("/flow/GenericActors/waitOrError") {
	Promise<int> value;
	Promise<Void> errors;
	Future<int> first = waitOrError(value.getFuture(), errors.getFuture());
	errors.sendError(io_error());
	ASSERT_EQ(outcome(first), error_code_io_error);

	Promise<Void> wrong;
	Future<int> second = waitOrError(Future<int>(Never()), wrong.getFuture());
	wrong.send(Void());
	ASSERT_EQ(outcome(second), error_code_internal_error);

	PromiseStream<int> stream;
	FutureStream<int> consumer = stream.getFuture();
	Future<int> forwarded = forwardErrors(Future<int>(timed_out()), stream);
	ASSERT_EQ(outcome(forwarded), error_code_timed_out);
	ASSERT(consumer.isError() && consumer.getError().code() == error_code_timed_out);
	co_return Void();
}
