// loadBalance: sends a storage request to one of the servers of its shard and returns the first
// acceptable reply. With the database's queue model it picks the least loaded replica that is
// neither failed nor held back, hedges a slow request with a second copy to the next best within
// the model's budget, and keeps the model's books; without one it only fails over. Retries go
// round the replicas in a fixed rotation with a growing back-off once every one was tried; when
// every replica is failed it waits for one to return and gives up with all_alternatives_failed
// when that takes too long.
#pragma once

#include <algorithm>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/actor/Quorum.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/loadbalance/AlternativeWalk.h"
#include "qvnrpc/loadbalance/BasicLoadBalance.h"
#include "qvnrpc/loadbalance/LoadBalanceParams.h"
#include "qvnrpc/loadbalance/MultiInterface.h"
#include "qvnrpc/loadbalance/QueueModel.h"
#include "qvnrpc/loadbalance/RequestData.h"
#include "qvnrpc/rpc/AllAlternativesFailedDelay.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/rpc/RequestStream.h"

// The first choice and the hedge target that a queue model picks among the alternatives,
// starting from the random `best` and `next`; the two latencies are 1e9 when nobody qualified.
struct QueueModelChoice {
	int best;
	int next;
	double bestLatency = 1e9;
	double nextLatency = 1e9;
};

template <class Interface, class Request, bool P>
QueueModelChoice chooseByQueueModel(const MultiInterface<ReferencedInterface<Interface>>& alternatives,
                                    RequestStream<Request, P> Interface::*channel, QueueModel& model, int best,
                                    int next) {
	IFailureMonitor& monitor = IFailureMonitor::failureMonitor();
	QueueModelChoice choice{best, next};
	double bestMetric = 1e9, nextMetric = 1e9;
	int bad = 0;
	const int size = alternatives.size();
	const int nearest = alternatives.countBest();
	for (int i = 0; i < size; ++i) {
		if (bad < std::min(i, FLOW_KNOBS->LOAD_BALANCE_MAX_BAD_OPTIONS + 1) && i == nearest) break;
		if (bad == nearest && i == bad) {
			TraceEvent("AllLocalAlternativesFailed")
			    .suppressRepeatsFor(1.0)
			    .detail("Alternatives", alternatives.description())
			    .detail("Total", size)
			    .detail("Best", nearest);
		}
		const Endpoint& endpoint = alternatives.get(i, channel).getEndpoint();
		if (monitor.endpointState(endpoint).isFailed()) {
			++bad;
			continue;
		}
		QueueMeasurement& m = model.getMeasurement(endpoint.token.first());
		if (!(now() > m.unavailableUntil)) {
			++bad;
			continue;
		}
		const double metric = m.outstanding.smoothTotal(now());
		const double latency = m.latency;
		if (FLOW_KNOBS->LOAD_BALANCE_PENALTY_IS_BAD && m.penalty > 1.001) ++bad;
		if (metric < bestMetric) {
			if (i != choice.best) {
				choice.next = choice.best;
				nextMetric = bestMetric;
				choice.nextLatency = choice.bestLatency;
			}
			choice.best = i;
			bestMetric = metric;
			choice.bestLatency = latency;
		} else if (metric < nextMetric) {
			choice.next = i;
			nextMetric = metric;
			choice.nextLatency = latency;
		}
	}
	if (nextMetric > 1e8) {
		// No second choice among the nearest: rank the remote ones, the best one included.
		for (int i = nearest; i < size; ++i) {
			const Endpoint& endpoint = alternatives.get(i, channel).getEndpoint();
			if (monitor.endpointState(endpoint).isFailed()) continue;
			QueueMeasurement& m = model.getMeasurement(endpoint.token.first());
			if (!(now() > m.unavailableUntil)) continue;
			const double metric = m.outstanding.smoothTotal(now());
			if (metric < nextMetric) {
				choice.next = i;
				nextMetric = metric;
				choice.nextLatency = m.latency;
			}
		}
	}
	return choice;
}

// The delay before a hedged second request, from the second choice's latency; negative when
// there is no second choice, 0 when the best one is so slow that the hedge goes at once.
inline double hedgeDelay(const QueueModel& model, double bestLatency, double nextLatency) {
	if (!(nextLatency < 1e9)) return -1.0;
	const double d = model.hedgeMultiplier * nextLatency + FLOW_KNOBS->BASE_SECOND_REQUEST_TIME;
	if (bestLatency > FLOW_KNOBS->INSTANT_SECOND_REQUEST_MULTIPLIER * d) return 0.0;
	return d;
}

template <class Interface, class Request, bool P>
Future<ReplyOf<Request>> loadBalance(Reference<MultiInterface<ReferencedInterface<Interface>>> alternatives,
                                     RequestStream<Request, P> Interface::*channel, Request request = Request(),
                                     TaskPriority taskID = TaskPriority::DefaultPromiseEndpoint,
                                     AtMostOnce atMostOnce = AtMostOnce::False, QueueModel* model = nullptr) {
	using Reply = ReplyOf<Request>;
	// Declared in reverse order of destruction: hedge timer, second attempt, first attempt.
	RequestData<Request, Interface, P> firstRequestData;
	RequestData<Request, Interface, P> secondRequestData;
	Future<Void> secondDelay = Never();

	request.reply.getEndpoint(taskID);
	if (!alternatives) {
		Future<Void> never = Never();
		co_await never;
	}
	ASSERT(alternatives->size());

	IFailureMonitor& monitor = IFailureMonitor::failureMonitor();
	const double startTime = now();
	const int size = alternatives->size();
	Optional<uint64_t> firstRequestEndpoint;
	TriedAllOptions triedAllOptions = TriedAllOptions::False;
	int bestAlt = deterministicRandom()->uniformInt(0, alternatives->countBest());
	int nextAlt = randomWalkStart(bestAlt, size);
	if (model) {
		QueueModelChoice choice = chooseByQueueModel(*alternatives, channel, *model, bestAlt, nextAlt);
		bestAlt = choice.best;
		nextAlt = choice.next;
		const double d = hedgeDelay(*model, choice.bestLatency, choice.nextLatency);
		if (d == 0.0)
			secondDelay = Void();
		else if (d > 0.0)
			secondDelay = delay(d, TaskPriority::DefaultDelay);
	}
	const int startAlt = nextAlt;
	const int startDistance = (bestAlt + size - startAlt) % size;
	int numAttempts = 0;
	double backoff = 0.0;

	while (true) {
		const double longRequest = g_network->isSimulated() ? 30.0 : 600.0;
		if (now() - startTime > longRequest) {
			TraceEvent tooLong(g_network->isSimulated() ? SevWarn : SevWarnAlways, "LoadBalanceTooLong");
			tooLong.suppressRepeatsFor(1.0);
			tooLong.detail("Duration", now() - startTime)
			    .detail("NumAttempts", numAttempts)
			    .detail("Backoff", backoff)
			    .detail("TriedAllOptions", triedAllOptions ? 1 : 0);
			if (tooLong.isEnabled()) {
				tooLong.log();
				for (int i = 0; i < size; ++i) {
					const Endpoint& endpoint = alternatives->get(i, channel).getEndpoint();
					TraceEvent(SevWarn, "LoadBalanceTooLongEndpoint")
					    .detail("Addr", endpoint.getPrimaryAddress())
					    .detail("Token", endpoint.token)
					    .detail("Failed", monitor.endpointState(endpoint).isFailed());
				}
			}
		}

		const RequestStream<Request, P>* stream = nullptr;
		int8_t distance = -1;
		for (int tries = 0; tries < size; ++tries) {
			const int useAlt = alternativeAtStep(nextAlt, startAlt, startDistance, bestAlt, size);
			const RequestStream<Request, P>& candidate = alternatives->get(useAlt, channel);
			if (!monitor.endpointState(candidate.getEndpoint()).isFailed() &&
			    (!firstRequestEndpoint.present() ||
			     candidate.getEndpoint().token.first() != firstRequestEndpoint.get())) {
				stream = &candidate;
				distance = alternatives->getDistance(useAlt);
				break;
			}
			nextAlt = (nextAlt + 1) % size;
			if (nextAlt == startAlt) triedAllOptions = TriedAllOptions::True;
		}

		if (!stream && !firstRequestData.inFlight()) {
			// Every replica is failed and nothing is in flight.
			std::vector<Future<Void>> ok;
			ok.reserve(size);
			for (int i = 0; i < size; ++i)
				ok.push_back(
				    monitor.onStateEqual(alternatives->get(i, channel).getEndpoint(), FailureStatus::available()));
			Future<Void> anyOk = quorum(ok, 1);
			if (now() - alternativesFailureRecord().lastFailureTime > 1.0 || deterministicRandom()->uniform01() < 0.01)
				TraceEvent("AllAlternativesFailed").detail("Alternatives", alternatives->description());
			Future<Void> back = allAlternativesFailedDelay(anyOk);
			co_await back;
			numAttempts = 0;
		} else if (!stream) {
			// Only the first attempt's server is left: wait for it.
			Future<ErrorOr<Reply>> first = firstRequestData.response;
			co_await success(first);
			if (firstRequestData.handleResponse(atMostOnce)) co_return firstRequestData.reply();
			firstRequestEndpoint.reset();
		} else if (firstRequestData.inFlight()) {
			if (distance == 2) {
				TraceEvent("LBDistant2nd")
				    .suppressRepeatsFor(0.1)
				    .detail("Distance", int(distance))
				    .detail("BackOff", backoff)
				    .detail("TriedAllOptions", triedAllOptions ? 1 : 0)
				    .detail("Alternatives", alternatives->description())
				    .detail("Token", stream->getEndpoint().token)
				    .detail("Total", size)
				    .detail("Best", alternatives->countBest())
				    .detail("Attempts", numAttempts);
			}
			secondRequestData.startRequest(backoff, triedAllOptions, stream, request, model, alternatives, channel);
			while (true) {
				if (firstRequestData.inFlight()) {
					auto fired = co_await choose(firstRequestData.response, secondRequestData.response);
					if (fired.index() == 0) {
						if (firstRequestData.handleResponse(atMostOnce)) co_return firstRequestData.reply();
						firstRequestEndpoint.reset();
						continue;
					}
				} else {
					Future<ErrorOr<Reply>> second = secondRequestData.response;
					co_await success(second);
				}
				if (secondRequestData.handleResponse(atMostOnce)) co_return secondRequestData.reply();
				break;
			}
			if (++numAttempts >= size) backoff = nextLoadBalanceBackoff(backoff);
		} else {
			firstRequestData.startRequest(backoff, triedAllOptions, stream, request, model, alternatives, channel);
			firstRequestEndpoint = stream->getEndpoint().token.first();
			while (true) {
				auto fired = co_await choose(firstRequestData.response, secondDelay);
				if (fired.index() == 0) {
					if (model) {
						model->hedgeMultiplier =
						    std::max(1.0, model->hedgeMultiplier - FLOW_KNOBS->SECOND_REQUEST_MULTIPLIER_DECAY);
						model->hedgeBudget = std::min(model->hedgeBudget + FLOW_KNOBS->SECOND_REQUEST_BUDGET_GROWTH,
						                              FLOW_KNOBS->SECOND_REQUEST_MAX_BUDGET);
					}
					if (firstRequestData.handleResponse(atMostOnce)) co_return firstRequestData.reply();
					firstRequestEndpoint.reset();
					break;
				}
				secondDelay = Never();
				if (model && model->hedgeBudget >= 1.0) {
					model->hedgeMultiplier += FLOW_KNOBS->SECOND_REQUEST_MULTIPLIER_GROWTH;
					model->hedgeBudget -= 1.0;
					break;
				}
			}
			if (++numAttempts >= size) backoff = nextLoadBalanceBackoff(backoff);
		}

		nextAlt = (nextAlt + 1) % size;
		if (nextAlt == startAlt) triedAllOptions = TriedAllOptions::True;
		request.reply = ReplyPromise<Reply>();
		request.reply.getEndpoint(taskID);
		secondDelay = Never();
	}
}
