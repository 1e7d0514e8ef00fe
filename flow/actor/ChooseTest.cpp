// choose(...) by example: the first ready alternative is taken inline and only its stream is
// popped; an armed choice is disarmed whole before its branch runs; errors and cancellation reach
// the body at the wait; losing inputs go when the actor ends.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/UnitTest.h"

namespace {

// Which alternative fired, and its value.
Future<std::pair<size_t, int>> pick(Future<int> a, FutureStream<int> b, Future<int> c) {
	auto r = co_await choose(a, b, c);
	switch (r.index()) {
	case 0:
		co_return std::make_pair(size_t(0), std::get<0>(r));
	case 1:
		co_return std::make_pair(size_t(1), std::get<1>(r));
	default:
		co_return std::make_pair(size_t(2), std::get<2>(r));
	}
}

} // namespace

TEST_CASE("/flow/Choose/readyInOrder") {
	Promise<int> pending;
	PromiseStream<int> stream;
	stream.send(10);
	stream.send(11);
	// The stream is the first ready alternative: one value popped, c never looked at.
	Future<std::pair<size_t, int>> r = pick(pending.getFuture(), stream.getFuture(), 30);
	ASSERT(r.isReady());
	ASSERT(r.get() == std::make_pair(size_t(1), 10));
	ASSERT_EQ(stream.getPtr()->size(), 1u);
	// Nothing stays armed on the alternatives that were not taken.
	ASSERT_EQ(pending.getFutureReferenceCount(), 0);

	Future<std::pair<size_t, int>> first = pick(20, stream.getFuture(), 30);
	ASSERT(first.get() == std::make_pair(size_t(0), 20));
	ASSERT_EQ(stream.getPtr()->size(), 1u);
	co_return Void();
}

TEST_CASE("/flow/Choose/armed") {
	Promise<int> a;
	PromiseStream<int> b;
	Promise<int> c;
	Future<std::pair<size_t, int>> r = pick(a.getFuture(), b.getFuture(), c.getFuture());
	ASSERT(!r.isReady());
	b.send(5);
	ASSERT(r.get() == std::make_pair(size_t(1), 5));
	// Every alternative was disarmed: nobody waits on a or c any more, b's value was not queued.
	ASSERT_EQ(a.getFutureReferenceCount(), 0);
	ASSERT_EQ(c.getFutureReferenceCount(), 0);
	ASSERT_EQ(b.getPtr()->size(), 0u);
	co_return Void();
}

namespace {

// The first branch makes the second alternative ready; the choice must already be disarmed.
Future<Void> firstBranchSetsSecond(Future<Void> first, Future<Void> second, Promise<Void> setSecond,
                                   std::vector<int>* taken) {
	for (int round = 0; round < 2; ++round) {
		auto r = co_await choose(first, second);
		taken->push_back(int(r.index()));
		if (r.index() == 0) {
			setSecond.send(Void());
			first = Never();
		}
	}
	co_return Void();
}

} // namespace

TEST_CASE("/flow/Choose/disarmedBeforeBranch") {
	Promise<Void> first;
	Promise<Void> second;
	std::vector<int> taken;
	Future<Void> done = firstBranchSetsSecond(first.getFuture(), second.getFuture(), second, &taken);
	first.send(Void());
	// Round one took the first; round two found the second ready inline.
	ASSERT(done.isReady() && !done.isError());
	ASSERT(taken == std::vector<int>({0, 1}));
	co_return Void();
}

TEST_CASE("/flow/Choose/errorsAndCancellation") {
	// An error of any alternative is thrown at the wait.
	Promise<int> a;
	PromiseStream<int> b;
	Future<std::pair<size_t, int>> failed = pick(a.getFuture(), b.getFuture(), Never());
	b.sendError(end_of_stream());
	ASSERT(failed.isError() && failed.getError().code() == error_code_end_of_stream);
	ASSERT_EQ(a.getFutureReferenceCount(), 0);

	// Cancelling a parked choice disarms every alternative.
	Promise<int> x;
	PromiseStream<int> y;
	Promise<int> z;
	Future<std::pair<size_t, int>> parked = pick(x.getFuture(), y.getFuture(), z.getFuture());
	parked.cancel();
	ASSERT(parked.isError() && parked.getError().code() == error_code_operation_cancelled);
	ASSERT_EQ(x.getFutureReferenceCount(), 0);
	ASSERT_EQ(z.getFutureReferenceCount(), 0);
	y.send(1);
	ASSERT_EQ(y.getPtr()->size(), 1u);
	co_return Void();
}

namespace {

Future<int> waitLogged(Future<int> f, std::vector<std::string>* log) {
	try {
		int v = co_await f;
		co_return v;
	} catch (...) {
		Error e = currentError();
		log->push_back(e.name());
		throw;
	}
}

Future<int> firstOf(Future<int> a, Future<int> b) {
	auto r = co_await choose(a, b);
	co_return r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
}

Future<std::vector<std::string>> logWhenReady(Future<int> f, std::vector<std::string>* log) {
	co_await f;
	co_return *log;
}

} // namespace

TEST_CASE("/flow/Choose/losingInputReleased") {
	// The loser, an actor held only by the choosing actor's parameter, is cancelled when that
	// actor ends, before its result reaches anyone.
	std::vector<std::string> log;
	Promise<int> winner;
	Promise<int> loser;
	Future<std::vector<std::string>> seen =
	    logWhenReady(firstOf(winner.getFuture(), waitLogged(loser.getFuture(), &log)), &log);
	winner.send(1);
	ASSERT(seen.get() == std::vector<std::string>({"operation_cancelled"}));
	co_return Void();
}
