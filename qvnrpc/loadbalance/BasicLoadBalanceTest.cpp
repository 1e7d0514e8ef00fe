// The proxy load balancer: the walk order and back-off schedule as tables, the probability update
// by example, and the balancer over scripted local servers: failover, at-most-once, waiting for a
// failed set to come back, busy figures feeding the model.
#include "qvnrpc/loadbalance/BasicLoadBalance.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "support/ScriptedFailureMonitor.h"
#include "support/ScriptedServers.h"

namespace {

bool near(double a, double b) {
	return std::abs(a - b) < 1e-9;
}

template <class Reply>
Reference<ModelInterface<ScriptedInterface<Reply>>> modelOf(const ScriptedServers<Reply>& servers,
                                                            BalanceOnRequests balance = BalanceOnRequests::False) {
	return makeReference<ModelInterface<ScriptedInterface<Reply>>>(servers.interfaces, balance);
}

} // namespace

TEST_CASE("/qvnrpc/loadbalance/walkOrder") {
	struct Case {
		int size, best, start;
		std::vector<int> order; // candidates for next = start, start + 1, ... round the ring
	};
	const std::vector<Case> cases = {
	    {4, 2, 0, {2, 0, 1, 3}},
	    {5, 3, 1, {3, 1, 2, 4, 0}},
	    {2, 0, 1, {0, 1}},
	    {2, 1, 0, {1, 0}},
	    // A start equal to the best one (possible after the remote rescan): best, then onwards.
	    {4, 1, 1, {1, 2, 3, 0}},
	};
	for (const Case& c : cases) {
		const int distance = (c.best + c.size - c.start) % c.size;
		std::vector<int> order;
		for (int k = 0; k < c.size; ++k)
			order.push_back(alternativeAtStep((c.start + k) % c.size, c.start, distance, c.best, c.size));
		ASSERT(order == c.order);
	}
	// A single alternative starts its cursor one past the end and still only ever uses index 0.
	ASSERT_EQ(randomWalkStart(0, 1), 1);
	ASSERT_EQ(alternativeAtStep(1, 1, 0, 0, 1), 0);
	ASSERT_EQ(alternativeAtStep(0, 1, 0, 0, 1), 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/backoffSchedule") {
	double backoff = 0;
	const std::vector<double> expected = {0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.28, 2.56, 5.0, 5.0};
	for (double e : expected) {
		backoff = nextLoadBalanceBackoff(backoff);
		ASSERT(near(backoff, e));
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/probabilities") {
	// Two proxies reporting 30 and 10 requests within the last half period.
	AlternativeProbabilities two(2, BalanceOnRequests::True);
	two.updateRecent(0, 300000, 100.0);
	two.updateRecent(1, 100000, 101.0);
	two.updateProbabilities(104.0);
	ASSERT(near(two.entry(0).probability, 0.475) && near(two.entry(1).probability, 0.525));
	ASSERT(near(two.entry(0).cumulativeProbability, 0.475) && two.entry(1).cumulativeProbability == 1.0);
	ASSERT_EQ(two.alternativeFor(0.0), 0);
	ASSERT_EQ(two.alternativeFor(0.475), 0);
	ASSERT_EQ(two.alternativeFor(0.4751), 1);

	// Unchanged: one report older than half the period; a total below the threshold; no reports.
	struct Frozen {
		int32_t busy0, busy1;
		double time0, time1, updateAt;
	};
	for (const Frozen& f : std::vector<Frozen>{
	         {300000, 100000, 100.0, 94.9, 100.0}, {300000, 90000, 100.0, 100.0, 100.0}, {-1, -1, 0.0, 0.0, 100.0}}) {
		AlternativeProbabilities p(2, BalanceOnRequests::True);
		p.updateRecent(0, f.busy0, f.time0);
		p.updateRecent(1, f.busy1, f.time1);
		p.updateProbabilities(f.updateAt);
		ASSERT(p.entry(0).probability == 0.5 && p.entry(1).cumulativeProbability == 1.0);
	}

	// Busy shares (the remainder) when not balancing on requests; repeated updates stay within
	// [1/(2n), 2/n] before the renormalisation.
	AlternativeProbabilities cpu(4, BalanceOnRequests::False);
	for (int round = 0; round < 200; ++round) {
		const double t = 10.0 * round;
		cpu.updateRecent(0, 7 * 10000 + 9000, t);
		for (int i = 1; i < 4; ++i)
			cpu.updateRecent(i, 100, t);
		cpu.updateProbabilities(t);
	}
	double sum = 0;
	for (int i = 0; i < 4; ++i)
		sum += cpu.entry(i).probability;
	ASSERT(near(sum, 1.0));
	ASSERT(cpu.entry(0).probability < cpu.entry(1).probability);
	ASSERT(cpu.entry(0).probability >= 1.0 / 8 / (1.0 + 1e-9) / 1.5);
	ASSERT(cpu.entry(3).cumulativeProbability == 1.0);
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/basicFailover") {
	ScriptedFailureMonitor monitor;
	// Every send may be lost: each pass visits all four proxies once, in the same order. (A
	// local stream turns broken_promise into a wait for the endpoint's loss, so the scripted
	// servers answer with the error the transport makes of it.)
	ScriptedServers<ScriptedReply> servers(4);
	for (int i = 0; i < 4; ++i)
		servers.script(i, {{error_code_request_maybe_delivered}, {error_code_request_maybe_delivered}});
	auto model = modelOf(servers);
	ScriptedReply reply =
	    co_await basicLoadBalance(model, &ScriptedInterface<ScriptedReply>::stream, ScriptedRequest<ScriptedReply>(),
	                              TaskPriority::DefaultPromiseEndpoint);
	ASSERT_EQ(servers.received.size(), size_t(9));
	std::vector<int> firstPass(servers.received.begin(), servers.received.begin() + 4);
	std::vector<int> secondPass(servers.received.begin() + 4, servers.received.begin() + 8);
	ASSERT(firstPass == secondPass);
	std::sort(firstPass.begin(), firstPass.end());
	ASSERT(firstPass == std::vector<int>({0, 1, 2, 3}));
	ASSERT_EQ(reply.server, servers.received[8]);
	ASSERT_EQ(reply.server, servers.received[0]);

	// Failed proxies are skipped without a send; any other error ends the call.
	monitor.setFailed(servers.interfaces[0].stream.getEndpoint(), true);
	monitor.setFailed(servers.interfaces[1].stream.getEndpoint(), true);
	monitor.setFailed(servers.interfaces[2].stream.getEndpoint(), true);
	servers.received.clear();
	servers.script(3, {{error_code_wrong_shard_server}});
	ErrorOr<ScriptedReply> refused =
	    co_await errorOr(basicLoadBalance(model, &ScriptedInterface<ScriptedReply>::stream,
	                                      ScriptedRequest<ScriptedReply>(), TaskPriority::DefaultPromiseEndpoint));
	ASSERT_EQ(refused.getError().code(), error_code_wrong_shard_server);
	ASSERT(servers.received == std::vector<int>({3}));
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/basicAtMostOnce") {
	ScriptedFailureMonitor monitor;
	for (int code : {error_code_request_maybe_delivered}) {
		ScriptedServers<ScriptedReply> servers(3);
		for (int i = 0; i < 3; ++i)
			servers.script(i, {{code}});
		// Two failed proxies are skipped and do not count as sends.
		monitor.setFailed(servers.interfaces[0].stream.getEndpoint(), true);
		monitor.setFailed(servers.interfaces[2].stream.getEndpoint(), true);
		int chosen = -1;
		ErrorOr<ScriptedReply> outcome = co_await errorOr(basicLoadBalance(
		    modelOf(servers), &ScriptedInterface<ScriptedReply>::stream, ScriptedRequest<ScriptedReply>(),
		    TaskPriority::DefaultPromiseEndpoint, AtMostOnce::True, &chosen));
		ASSERT_EQ(outcome.getError().code(), error_code_request_maybe_delivered);
		ASSERT(servers.received == std::vector<int>({1}));
		ASSERT_EQ(chosen, 1);
	}
	// A chosen-alternative pointer without at-most-once is refused.
	ScriptedServers<ScriptedReply> servers(1);
	int chosen = -1;
	ErrorOr<ScriptedReply> refused = co_await errorOr(
	    basicLoadBalance(modelOf(servers), &ScriptedInterface<ScriptedReply>::stream, ScriptedRequest<ScriptedReply>(),
	                     TaskPriority::DefaultPromiseEndpoint, AtMostOnce::False, &chosen));
	ASSERT_EQ(refused.getError().code(), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/basicAllFailed") {
	ScriptedFailureMonitor monitor;
	ScriptedServers<ScriptedReply> servers(2);
	for (auto& i : servers.interfaces)
		monitor.setFailed(i.stream.getEndpoint(), true);
	Future<ScriptedReply> reply =
	    basicLoadBalance(modelOf(servers), &ScriptedInterface<ScriptedReply>::stream, ScriptedRequest<ScriptedReply>(),
	                     TaskPriority::DefaultPromiseEndpoint);
	co_await yield();
	ASSERT(!reply.isReady() && servers.received.empty());
	monitor.setFailed(servers.interfaces[1].stream.getEndpoint(), false);
	ScriptedReply answered = co_await reply;
	ASSERT_EQ(answered.server, 1);
	ASSERT(servers.received == std::vector<int>({1}));

	// A null model never answers.
	Future<ScriptedReply> never = basicLoadBalance(
	    Reference<ModelInterface<ScriptedInterface<ScriptedReply>>>(), &ScriptedInterface<ScriptedReply>::stream,
	    ScriptedRequest<ScriptedReply>(), TaskPriority::DefaultPromiseEndpoint);
	co_await yield();
	ASSERT(!never.isReady());
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/basicBusyFigures") {
	ScriptedFailureMonitor monitor;
	ScriptedServers<ScriptedBusyReply> servers(2);
	servers.script(0, {{ScriptedAnswer::Answer, 300000}});
	servers.script(1, {{ScriptedAnswer::Answer, 100000}});
	auto model = modelOf(servers, BalanceOnRequests::True);
	for (int i = 0; i < 2; ++i) {
		// Only the server at hand is up, so each call reaches a known one.
		monitor.setFailed(servers.interfaces[i].stream.getEndpoint(), false);
		monitor.setFailed(servers.interfaces[1 - i].stream.getEndpoint(), true);
		ScriptedBusyReply reply =
		    co_await basicLoadBalance(model, &ScriptedInterface<ScriptedBusyReply>::stream,
		                              ScriptedRequest<ScriptedBusyReply>(), TaskPriority::DefaultPromiseEndpoint);
		ASSERT_EQ(reply.server, i);
	}
	ASSERT_EQ(model->getProbabilities().entry(0).busyFigure, 300000);
	ASSERT_EQ(model->getProbabilities().entry(1).busyFigure, 100000);
	model->updateProbabilities();
	ASSERT(near(model->getProbabilities().entry(0).probability, 0.475));

	// Replies without a busy figure leave the model as it was.
	ScriptedServers<ScriptedReply> plain(2);
	auto plainModel = modelOf(plain);
	co_await basicLoadBalance(plainModel, &ScriptedInterface<ScriptedReply>::stream, ScriptedRequest<ScriptedReply>(),
	                          TaskPriority::DefaultPromiseEndpoint);
	ASSERT_EQ(plainModel->getProbabilities().entry(0).busyFigure, -1);
	ASSERT_EQ(plainModel->getProbabilities().entry(1).busyFigure, -1);
	co_return Void();
}
