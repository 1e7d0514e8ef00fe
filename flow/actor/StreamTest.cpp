// Streams by example: order of values, hand-over to a waiting consumer, how a stream ends, the
// one-waiter rule, and the onEmpty and onError signals.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Stream.h"
#include "flow/actor/UnitTest.h"

namespace {

// Takes values until the stream ends; logs each value and then the ending error's name.
Future<Void> drain(FutureStream<int> stream, std::vector<std::string>* log) {
	try {
		while (true) {
			int v = co_await stream;
			log->push_back(std::to_string(v));
		}
	} catch (...) {
		Error e = currentError();
		log->push_back(e.name());
	}
	co_return Void();
}

Future<int> next(FutureStream<int> stream) {
	int v = co_await stream;
	co_return v;
}

} // namespace

TEST_CASE("/flow/Stream/queuedInOrder") {
	PromiseStream<int> s;
	for (int v : {1, 2, 3})
		s.send(v);
	s.sendError(end_of_stream());
	std::vector<std::string> log;
	Future<Void> done = drain(s.getFuture(), &log);
	// Every value was queued, so the consumer never waited.
	ASSERT(done.isReady());
	ASSERT(log == std::vector<std::string>({"1", "2", "3", "end_of_stream"}));
	co_return Void();
}

TEST_CASE("/flow/Stream/handedToWaiter") {
	PromiseStream<int> s;
	std::vector<std::string> log;
	Future<Void> done = drain(s.getFuture(), &log);
	for (int v : {4, 5}) {
		s.send(v);
		// Handed straight to the waiting consumer: never queued.
		ASSERT_EQ(s.getPtr()->size(), 0u);
	}
	ASSERT(log == std::vector<std::string>({"4", "5"}));
	s = PromiseStream<int>();
	ASSERT(done.isReady());
	ASSERT(log == std::vector<std::string>({"4", "5", "broken_promise"}));
	co_return Void();
}

TEST_CASE("/flow/Stream/firstErrorWins") {
	PromiseStream<int> s;
	Future<Void> onError = s.whenError();
	s.send(1);
	s.sendError(timed_out());
	s.send(2);
	s.sendError(io_error());
	ASSERT(onError.isError() && onError.getError().code() == error_code_timed_out);
	std::vector<std::string> log;
	Future<Void> done = drain(s.getFuture(), &log);
	ASSERT(log == std::vector<std::string>({"1", "timed_out"}));

	// A normal end does not set onError.
	PromiseStream<int> ended;
	Future<Void> unset = ended.whenError();
	ended.sendError(end_of_stream());
	ASSERT(!unset.isReady());
	co_return Void();
}

TEST_CASE("/flow/Stream/oneWaiter") {
	PromiseStream<int> s;
	Future<int> first = next(s.getFuture());
	Future<int> second = next(s.getFuture());
	ASSERT(second.isError() && second.getError().code() == error_code_internal_error);
	s.send(8);
	ASSERT_EQ(first.get(), 8);
	co_return Void();
}

TEST_CASE("/flow/Stream/onEmpty") {
	PromiseStream<int> s;
	FutureStream<int> consumer = s.getFuture();
	ASSERT(s.whenEmpty().isReady());
	s.send(1);
	s.send(2);
	Future<Void> drained = s.whenEmpty();
	consumer.pop();
	ASSERT(!drained.isReady());
	consumer.pop();
	ASSERT(drained.isReady());
	// Cleared once fulfilled: a new drain signal is a new promise.
	s.send(3);
	ASSERT(!s.whenEmpty().isReady());
	co_return Void();
}

TEST_CASE("/flow/Stream/consumerGone") {
	// With the last future gone, sends are still queued until the last promise goes.
	PromiseStream<int> s;
	s.getFuture();
	s.send(1);
	s.send(2);
	ASSERT_EQ(s.getPtr()->size(), 2u);
	co_return Void();
}
