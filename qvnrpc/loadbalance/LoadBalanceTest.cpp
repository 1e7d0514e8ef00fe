// The replica load balancer over scripted local servers: the outcome classification as a table,
// failover order, process_behind and tried-all, at-most-once, the all-failed wait, hedging on
// the queue model's figures, abandoned attempts booked in the background, and the copy to a
// paired testing storage server.
#include "qvnrpc/loadbalance/LoadBalance.h"

#include <algorithm>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "support/LocalAddressScope.h"
#include "support/ScriptedFailureMonitor.h"
#include "support/ScriptedServers.h"

namespace {

using ReadInterface = ScriptedInterface<ScriptedReadReply>;
using ReadRequest = ScriptedRequest<ScriptedReadReply>;
using Alternatives = Reference<MultiInterface<ReferencedInterface<ReadInterface>>>;

Alternatives alternativesOf(const ScriptedServers<ScriptedReadReply>& servers, std::vector<int8_t> distances = {}) {
	std::vector<Reference<ReferencedInterface<ReadInterface>>> list;
	for (int i = 0; i < int(servers.interfaces.size()); ++i)
		list.push_back(makeReference<ReferencedInterface<ReadInterface>>(servers.interfaces[i],
		                                                                 distances.empty() ? int8_t(0) : distances[i]));
	return makeReference<MultiInterface<ReferencedInterface<ReadInterface>>>(list);
}

uint64_t tokenOf(const ReadInterface& i) {
	return i.stream.getEndpoint().token.first();
}

Future<ScriptedReadReply> balance(Alternatives alternatives, AtMostOnce atMostOnce = AtMostOnce::False,
                                  QueueModel* model = nullptr) {
	return loadBalance(alternatives, &ReadInterface::stream, ReadRequest(), TaskPriority::DefaultPromiseEndpoint,
	                   atMostOnce, model);
}

ScriptedAnswer fails(int code) {
	return ScriptedAnswer{code};
}
ScriptedAnswer answersWithError(int code, double penalty = 1.0) {
	return ScriptedAnswer{ScriptedAnswer::Answer, 0, penalty, code};
}

} // namespace

TEST_CASE("/qvnrpc/loadbalance/classifyOutcome") {
	struct Case {
		bool reply; // a reply (else an error outcome)
		int code;   // the reply part's error, or the outcome's error
		bool atMostOnce, triedAll;
		int result; // -1 success, 0 retry, else the error ending the call
		bool clean, futureVersion;
	};
	const int overloaded = error_code_server_overloaded, broken = error_code_broken_promise,
	          maybe = error_code_request_maybe_delivered, behind = error_code_process_behind,
	          future = error_code_future_version, wrongShard = error_code_wrong_shard_server;
	const std::vector<Case> cases = {
	    {true, 0, false, false, -1, true, false},
	    {true, overloaded, false, false, 0, true, false},
	    {false, overloaded, false, false, 0, true, false},
	    {false, broken, false, false, 0, false, false},
	    {false, maybe, false, true, 0, false, false},
	    {false, broken, true, false, maybe, false, false},
	    {false, maybe, true, false, maybe, false, false},
	    {false, behind, false, false, 0, false, true},
	    {false, behind, false, true, behind, false, true},
	    {true, behind, false, true, behind, false, true},
	    {false, future, false, false, future, true, true},
	    {true, wrongShard, false, false, wrongShard, true, false},
	    {false, error_code_unauthorized_attempt, false, false, error_code_unauthorized_attempt, true, false},
	};
	for (const Case& c : cases) {
		QueueModel model;
		Reference<ModelHolder> holder = makeReference<ModelHolder>(&model, 1);
		ErrorOr<ScriptedReadReply> outcome;
		if (c.reply) {
			ScriptedReadReply reply;
			reply.penalty = 2.0;
			if (c.code) reply.error = Error(c.code);
			outcome = reply;
		} else {
			outcome = ErrorOr<ScriptedReadReply>(Error(c.code));
		}
		ErrorOr<bool> result = classifyOutcome(outcome, holder, AtMostOnce(c.atMostOnce), TriedAllOptions(c.triedAll));
		if (c.result == -1)
			ASSERT(result.present() && result.get());
		else if (c.result == 0)
			ASSERT(result.present() && !result.get());
		else
			ASSERT_EQ(result.getError().code(), c.result);
		const QueueMeasurement& m = model.getMeasurement(1);
		// A clean end records the (tiny) latency; a future-version end holds the server back.
		ASSERT_EQ(m.latency < 0.001, c.clean);
		ASSERT_EQ(m.unavailableUntil > 0, c.futureVersion);
		ASSERT_EQ(m.penalty, c.reply ? 2.0 : 1.0);
	}
	// A reply type without a load-balancing part: any reply is a success, booked with penalty -1.
	QueueModel model;
	ErrorOr<bool> plain =
	    classifyOutcome(ErrorOr<ScriptedReply>(ScriptedReply()), makeReference<ModelHolder>(&model, 1),
	                    AtMostOnce::True, TriedAllOptions::True);
	ASSERT(plain.get() && model.getMeasurement(1).penalty == 1.0);
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/failoverOrder") {
	ScriptedFailureMonitor monitor;
	// Two near and two remote servers; each refuses with server_overloaded twice, so the call
	// goes round twice before the ninth send is answered.
	ScriptedServers<ScriptedReadReply> servers(4);
	for (int i = 0; i < 4; ++i)
		servers.script(i, {fails(error_code_server_overloaded), fails(error_code_server_overloaded)});
	Alternatives alternatives = alternativesOf(servers, {2, 0, 2, 0});
	ASSERT_EQ(alternatives->countBest(), 2);
	ScriptedReadReply reply = co_await balance(alternatives);
	ASSERT_EQ(servers.received.size(), size_t(9));
	std::vector<int> pass(servers.received.begin(), servers.received.begin() + 4);
	ASSERT(std::equal(pass.begin(), pass.end(), servers.received.begin() + 4));
	ASSERT_EQ(reply.server, servers.received[0]);
	// The first server is a near one.
	ASSERT(servers.received[0] == 1 || servers.received[0] == 3);
	std::sort(pass.begin(), pass.end());
	ASSERT(pass == std::vector<int>({0, 1, 2, 3}));
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/triedAll") {
	ScriptedFailureMonitor monitor;
	// Two servers behind: the attempt started after the rotation came round ends the call.
	ScriptedServers<ScriptedReadReply> two(2);
	for (int i = 0; i < 2; ++i)
		two.script(i, {fails(error_code_process_behind), fails(error_code_process_behind)});
	ErrorOr<ScriptedReadReply> behind = co_await errorOr(balance(alternativesOf(two)));
	ASSERT_EQ(behind.getError().code(), error_code_process_behind);
	ASSERT_EQ(two.received.size(), size_t(3));

	// A single server never completes the rotation: process_behind is retried (with back-off).
	ScriptedServers<ScriptedReadReply> one(1);
	one.script(0, {fails(error_code_process_behind), answersWithError(error_code_process_behind),
	               fails(error_code_process_behind)});
	ScriptedReadReply reply = co_await balance(alternativesOf(one));
	ASSERT_EQ(reply.server, 0);
	ASSERT_EQ(one.received.size(), size_t(4));

	// At most once: the first lost request ends the call after one send.
	{
		const int code = error_code_request_maybe_delivered;
		ScriptedServers<ScriptedReadReply> servers(3);
		for (int i = 0; i < 3; ++i)
			servers.script(i, {fails(code)});
		ErrorOr<ScriptedReadReply> lost = co_await errorOr(balance(alternativesOf(servers), AtMostOnce::True));
		ASSERT_EQ(lost.getError().code(), error_code_request_maybe_delivered);
		ASSERT_EQ(servers.received.size(), size_t(1));
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/allAlternativesFailed") {
	ScriptedFailureMonitor monitor;
	ScriptedServers<ScriptedReadReply> servers(3);
	for (auto& i : servers.interfaces)
		monitor.setFailed(i.stream.getEndpoint(), true);
	// From a quiet process the wait is the shortest one.
	alternativesFailureRecord() = AlternativesFailureRecord();
	ErrorOr<ScriptedReadReply> failed = co_await errorOr(balance(alternativesOf(servers)));
	ASSERT_EQ(failed.getError().code(), error_code_all_alternatives_failed);
	ASSERT(servers.received.empty());

	// One coming back in time answers.
	alternativesFailureRecord() = AlternativesFailureRecord();
	Future<ScriptedReadReply> waiting = balance(alternativesOf(servers));
	monitor.setFailed(servers.interfaces[2].stream.getEndpoint(), false);
	ScriptedReadReply reply = co_await waiting;
	ASSERT_EQ(reply.server, 2);
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/hedging") {
	ScriptedFailureMonitor monitor;
	ScriptedServers<ScriptedReadReply> servers(3);
	Alternatives alternatives = alternativesOf(servers);
	// Find the servers by their place in the shuffled set.
	std::vector<uint64_t> token;
	for (int i = 0; i < 3; ++i)
		token.push_back(tokenOf(alternatives->getInterface(i)));

	QueueModel model;
	const double past = now() - 100.0;
	// Outstanding 0, 1, 2: place 0 is best and place 1 second; place 0 is so slow that the
	// hedge goes at once (0.004 s second latency gives a delay of 0.0045 s).
	for (int i = 0; i < 3; ++i)
		for (int k = 0; k < i; ++k)
			model.addRequestAt(token[i], past);
	model.getMeasurement(token[0]).latency = 1.0;
	model.getMeasurement(token[1]).latency = 0.004;
	QueueModelChoice choice = chooseByQueueModel(*alternatives, &ReadInterface::stream, model, 2, 0);
	ASSERT(choice.best == 0 && choice.next == 1);
	ASSERT(std::abs(hedgeDelay(model, 0.001, choice.nextLatency) - 0.0045) < 1e-12);
	ASSERT_EQ(hedgeDelay(model, choice.bestLatency, choice.nextLatency), 0.0);
	ASSERT_EQ(hedgeDelay(model, 0.001, 1e9), -1.0);

	auto serverAt = [&](int place) {
		for (int i = 0; i < 3; ++i)
			if (servers.interfaces[i].stream == alternatives->getInterface(place).stream) return i;
		return -1;
	};
	servers.script(serverAt(0), {{ScriptedAnswer::Hold}});
	model.hedgeBudget = 1.0;
	ScriptedReadReply reply = co_await balance(alternatives, AtMostOnce::False, &model);
	ASSERT_EQ(reply.server, serverAt(1));
	ASSERT(servers.received == std::vector<int>({serverAt(0), serverAt(1)}));
	ASSERT(model.hedgeBudget == 0.0 && std::abs(model.hedgeMultiplier - 1.01) < 1e-12);

	// The abandoned first attempt still reaches the model when its answer comes.
	ASSERT_EQ(model.getMeasurement(token[0]).outstanding.getTotal(), 1.0);
	ASSERT_EQ(model.laggingCount, 1);
	servers.release();
	for (int i = 0; i < 100 && model.laggingCount; ++i)
		co_await yield();
	ASSERT_EQ(model.getMeasurement(token[0]).outstanding.getTotal(), 0.0);
	ASSERT(model.getMeasurement(token[0]).latency < 1.0);

	// Without budget the call waits for the first server; its reply earns budget.
	servers.received.clear();
	model.getMeasurement(token[0]).latency = 1.0;
	ScriptedReadReply second = co_await balance(alternatives, AtMostOnce::False, &model);
	ASSERT_EQ(second.server, serverAt(0));
	ASSERT(servers.received == std::vector<int>({serverAt(0)}));
	ASSERT(std::abs(model.hedgeBudget - 0.05) < 1e-12);
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/replyPartBooking") {
	ScriptedFailureMonitor monitor;
	ScriptedServers<ScriptedReadReply> servers(1);
	servers.script(0, {answersWithError(error_code_wrong_shard_server, 3.0)});
	QueueModel model;
	ErrorOr<ScriptedReadReply> wrong = co_await errorOr(balance(alternativesOf(servers), AtMostOnce::False, &model));
	ASSERT_EQ(wrong.getError().code(), error_code_wrong_shard_server);
	ASSERT_EQ(model.getMeasurement(tokenOf(servers.interfaces[0])).penalty, 3.0);
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/tssCopy") {
	ScriptedFailureMonitor monitor;
	// The copy goes to the pairing's endpoint as to a remote server: this process's own address.
	LocalAddressScope address(NetworkAddress(IPAddress(0x7F000001), 1));
	ScriptedServers<ScriptedReadReply> servers(1);
	ScriptedServers<ScriptedReadReply> tss(1);
	QueueModel model;
	Reference<TSSMetrics> metrics = makeReference<TSSMetrics>();
	model.updateTssEndpoint(tokenOf(servers.interfaces[0]),
	                        TSSEndpointData{UID(9, 9), tss.interfaces[0].stream.getEndpoint(), metrics});
	ScriptedReadReply reply = co_await balance(alternativesOf(servers), AtMostOnce::False, &model);
	ASSERT_EQ(reply.server, 0);
	// Transport deliveries run below the yield priority.
	for (int i = 0; i < 1000 && metrics->requests.value() == 0; ++i)
		co_await yield(TaskPriority::Min);
	ASSERT(tss.received == std::vector<int>({0}));
	ASSERT_EQ(metrics->requests.value(), 1);
	ASSERT_EQ(metrics->mismatches.value(), 0);

	// Without a model nothing is copied.
	ScriptedReadReply plain = co_await balance(alternativesOf(servers));
	ASSERT_EQ(plain.server, 0);
	for (int i = 0; i < 100; ++i)
		co_await yield(TaskPriority::Min);
	ASSERT_EQ(tss.received.size(), size_t(1));
	co_return Void();
}
