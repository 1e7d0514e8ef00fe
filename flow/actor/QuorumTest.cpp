// quorum: ready with the n-th value, failed by an error that comes before it, unmoved by later
// completions; cancelling it releases the inputs it waits on.
#include "flow/actor/Quorum.h"

#include <vector>

#include "flow/actor/UnitTest.h"

namespace {

struct Inputs {
	std::vector<Promise<int>> promises = std::vector<Promise<int>>(3);
	std::vector<Future<int>> futures() const {
		std::vector<Future<int>> f;
		for (const auto& p : promises)
			f.push_back(p.getFuture());
		return f;
	}
};

} // namespace

TEST_CASE("/flow/Quorum/outcomes") {
	// Each step: input index and whether it fails; then the expected state of a 2-of-3 quorum
	// (0 pending, 1 ready, 2 failed) after every step.
	struct Step {
		int input;
		bool fails;
	};
	struct Case {
		std::vector<Step> steps;
		std::vector<int> states;
	};
	const Case cases[] = {
	    {{{0, false}, {1, false}, {2, true}}, {0, 1, 1}},
	    {{{0, true}, {1, false}, {2, false}}, {2, 2, 2}},
	    {{{0, false}, {1, true}, {2, false}}, {0, 2, 2}},
	    {{{2, false}, {0, false}}, {0, 1}},
	};
	for (const Case& c : cases) {
		Inputs in;
		Future<Void> q = quorum(in.futures(), 2);
		for (size_t i = 0; i < c.steps.size(); ++i) {
			const Step& s = c.steps[i];
			if (s.fails)
				in.promises[s.input].sendError(operation_failed());
			else
				in.promises[s.input].send(s.input);
			int state = !q.isReady() ? 0 : q.isError() ? 2 : 1;
			ASSERT_EQ(state, c.states[i]);
		}
	}

	// Ready inputs are counted at once; n = 0 is ready even with no inputs.
	ASSERT(quorum(std::vector<Future<int>>{1, 2}, 2).isReady());
	ASSERT(quorum(std::vector<Future<int>>{}, 0).isReady());
	Future<Void> failed = quorum(std::vector<Future<int>>{1, Future<int>(timed_out())}, 2);
	ASSERT(failed.isError() && failed.getError().code() == error_code_timed_out);
	co_return Void();
}

TEST_CASE("/flow/Quorum/cancel") {
	Inputs in;
	Future<Void> q = quorum(in.futures(), 3);
	in.promises[0].send(0);
	ASSERT_EQ(in.promises[1].getFutureReferenceCount(), 1);
	q = Future<Void>();
	// The pending inputs are no longer waited on; completing them later is harmless.
	ASSERT_EQ(in.promises[1].getFutureReferenceCount(), 0);
	ASSERT_EQ(in.promises[2].getFutureReferenceCount(), 0);
	in.promises[1].send(1);

	// More inputs than fit one size class.
	std::vector<Promise<int>> many(100);
	std::vector<Future<int>> manyFutures;
	for (auto& p : many)
		manyFutures.push_back(p.getFuture());
	Future<Void> all = quorum(manyFutures, 100);
	for (int i = 0; i < 100; ++i) {
		ASSERT(!all.isReady());
		many[i].send(i);
	}
	ASSERT(all.isReady() && !all.isError());
	co_return Void();
}
