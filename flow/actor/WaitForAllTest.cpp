// waitForAllReady, getAll, smartQuorum and incrementalBroadcastWithError.
#include "flow/actor/WaitForAll.h"

#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/WaitForAll/getAll") {
	std::vector<Promise<int>> promises(3);
	std::vector<Future<int>> futures;
	for (auto& p : promises)
		futures.push_back(p.getFuture());
	Future<std::vector<int>> all = getAll(futures);
	Future<Void> ready = waitForAllReady(futures);
	promises[2].send(2);
	promises[0].sendError(io_error());
	ASSERT(all.isError() && all.getError().code() == error_code_io_error);
	// The first input failed; waitForAllReady still waits for the second.
	ASSERT(!ready.isReady());
	promises[1].send(1);
	ASSERT(ready.isReady() && !ready.isError());

	ASSERT((getAll(std::vector<Future<int>>{3, 4}).get() == std::vector<int>{3, 4}));
	ASSERT(getAll(std::vector<Future<int>>{}).get().empty());
	co_return Void();
}

TEST_CASE("/flow/WaitForAll/smartQuorum") {
	ASSERT(smartQuorum(std::vector<Future<int>>{}, 0, 1.0).isReady());

	// Two of three arrive; the third never does: ready the extra time after the second.
	std::vector<Promise<int>> promises(3);
	std::vector<Future<int>> futures;
	for (auto& p : promises)
		futures.push_back(p.getFuture());
	Future<Void> q = smartQuorum(futures, 2, 0.02);
	promises[0].send(0);
	promises[1].send(1);
	double second = now();
	ASSERT(!q.isReady());
	co_await q;
	ASSERT_GE(now() - second, 0.02);

	// The third arriving early ends it at once.
	std::vector<Promise<int>> early(3);
	std::vector<Future<int>> earlyFutures;
	for (auto& p : early)
		earlyFutures.push_back(p.getFuture());
	Future<Void> quick = smartQuorum(earlyFutures, 2, 100.0);
	for (int i = 0; i < 3; ++i)
		early[i].send(i);
	ASSERT(quick.isReady());
	co_return Void();
}

TEST_CASE("/flow/WaitForAll/incrementalBroadcast") {
	for (bool fails : {false, true}) {
		std::vector<Promise<int>> outputs(5);
		std::vector<Future<int>> received;
		for (auto& p : outputs)
			received.push_back(p.getFuture());
		Promise<int> input;
		Future<Void> done = incrementalBroadcastWithError(input.getFuture(), outputs, 2);
		outputs.clear();
		if (fails)
			input.sendError(io_error());
		else
			input.send(9);
		// Two per turn of the loop.
		for (int ready : {2, 4, 5}) {
			for (int i = 0; i < 5; ++i)
				ASSERT_EQ(received[i].isReady(), i < ready);
			if (ready < 5) {
				Future<Void> turn = delay(0);
				co_await turn;
			}
		}
		for (auto& f : received)
			ASSERT(fails ? f.isError() && f.getError().code() == error_code_io_error : f.get() == 9);
		co_await done;
	}

	// A cancelled input reaches none of the promises.
	std::vector<Promise<int>> outputs(2);
	Future<int> first = outputs[0].getFuture();
	Promise<int> input;
	Future<Void> done = incrementalBroadcastWithError(input.getFuture(), outputs, 2);
	input.sendError(operation_cancelled());
	ASSERT(done.isError() && done.getError().code() == error_code_operation_cancelled);
	ASSERT(!first.isReady());
	co_return Void();
}
