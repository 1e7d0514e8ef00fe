// allAlternativesFailedDelay: the back-off schedule as a table of call times, and the three ways
// a wait ends.
#include "qvnrpc/rpc/AllAlternativesFailedDelay.h"

#include <cmath>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnrpc/AllAlternativesFailedDelay/schedule") {
	struct Call {
		double time;
		double backoff;
	};
	// From a fresh process (all zero): the first call opens the window and is a skip call.
	AlternativesFailureRecord record;
	const std::vector<Call> opening = {{10.0, 0.05}, {10.5, 0.1}, {10.9, 0.18}, {11.6, 0.05}, {11.7, 0.34}};
	for (const Call& call : opening)
		ASSERT(std::abs(alternativesFailureBackoff(record, call.time) - call.backoff) < 1e-9);

	// Calls every 0.9 s for 100 s: the slow growth passes the fast cap, and a call more than 1 s
	// after the last skip call gets the minimum again.
	record = AlternativesFailureRecord();
	double t = 0;
	for (int k = 0; k <= 111; ++k) {
		t = 20.0 + 0.9 * k;
		alternativesFailureBackoff(record, t);
	}
	// The last call (an odd one) was not a skip call, and neither is one 0.05 s later.
	t += 0.05;
	ASSERT(std::abs(alternativesFailureBackoff(record, t) - 0.04 * (t - 20.0)) < 1e-9);
	t += 1.5;
	ASSERT_EQ(alternativesFailureBackoff(record, t), 0.05);
	// A pause longer than the reset time starts a new window.
	t += 10.0;
	alternativesFailureBackoff(record, t);
	ASSERT_EQ(record.failureWindowStart, t);
	ASSERT(std::abs(alternativesFailureBackoff(record, t + 0.5) - 0.1) < 1e-9);
	co_return Void();
}

TEST_CASE("/qvnrpc/AllAlternativesFailedDelay/outcomes") {
	// An alternative already back: Void at once, and the call still counts.
	alternativesFailureRecord().lastFailureTime = 0;
	Future<Void> ready = allAlternativesFailedDelay(Void());
	ASSERT(ready.isReady() && !ready.isError());
	ASSERT_EQ(alternativesFailureRecord().lastFailureTime, now());
	ErrorOr<Void> failed = co_await errorOr(allAlternativesFailedDelay(Future<Void>(timed_out())));
	ASSERT_EQ(failed.getError().code(), error_code_timed_out);

	// Nothing comes back: the back-off passes first.
	alternativesFailureRecord() = AlternativesFailureRecord();
	Promise<Void> never;
	ErrorOr<Void> passed = co_await errorOr(allAlternativesFailedDelay(never.getFuture()));
	ASSERT_EQ(passed.getError().code(), error_code_all_alternatives_failed);

	// An alternative comes back before the back-off passes.
	Promise<Void> back;
	Future<Void> waiting = allAlternativesFailedDelay(back.getFuture());
	back.send(Void());
	co_await waiting;
	co_return Void();
}
