// basicLoadBalance: sends one request to one of the equivalent servers of a stateless role. The
// most probable server of the model goes first, then the others in turn; a server the failure
// monitor marks failed is skipped, and when all are failed the call waits for one to come back.
// A lost request is sent again elsewhere, with a growing back-off once every server has had a
// turn, unless it may be sent only once. Callers: read versions, commits, location and tenant
// lookups, configuration reads.
#pragma once

#include <algorithm>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/actor/Quorum.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "qvnrpc/loadbalance/AlternativeWalk.h"
#include "qvnrpc/loadbalance/LoadBalanceParams.h"
#include "qvnrpc/loadbalance/ModelInterface.h"
#include "qvnrpc/loadbalance/ReplyParts.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/rpc/RequestStream.h"

// The back-off after one more failed send: none during the first pass over the alternatives,
// then from the start value doubling up to the cap.
inline double nextLoadBalanceBackoff(double backoff) {
	return std::min(FLOW_KNOBS->LOAD_BALANCE_MAX_BACKOFF,
	                std::max(FLOW_KNOBS->LOAD_BALANCE_START_BACKOFF, backoff * FLOW_KNOBS->LOAD_BALANCE_BACKOFF_RATE));
}

// A random cursor start other than `best` for two or more alternatives; 1 for a single one.
inline int randomWalkStart(int best, int size) {
	int next = deterministicRandom()->uniformInt(0, std::max(size - 1, 1));
	if (next >= best) ++next;
	return next;
}

// alternativeChosen, when given, receives every index about to be used and must outlive the
// call; only at-most-once requests may ask for it. A null model never answers.
template <class Interface, class Request, bool P>
Future<ReplyOf<Request>> basicLoadBalance(Reference<ModelInterface<Interface>> alternatives,
                                          RequestStream<Request, P> Interface::*channel, Request request,
                                          TaskPriority taskID, AtMostOnce atMostOnce = AtMostOnce::False,
                                          int* alternativeChosen = nullptr) {
	using Reply = ReplyOf<Request>;
	ASSERT(alternativeChosen == nullptr || atMostOnce == AtMostOnce::True);
	request.reply.getEndpoint(taskID);
	if (!alternatives) {
		Future<Void> never = Never();
		co_await never;
	}
	ASSERT(alternatives->size() && alternatives->alwaysFresh());

	const int n = alternatives->size();
	const int best = alternatives->getBest();
	int next = randomWalkStart(best, n);
	const int start = next;
	const int startDistance = (best + n - start) % n;
	int attempts = 0;
	double backoff = 0.0;
	IFailureMonitor& monitor = IFailureMonitor::failureMonitor();

	while (true) {
		int use = -1;
		const RequestStream<Request, P>* stream = nullptr;
		for (int tries = 0; tries < n; ++tries) {
			const int candidate = alternativeAtStep(next, start, startDistance, best, n);
			const RequestStream<Request, P>& s = alternatives->get(candidate, channel);
			if (alternativeChosen) *alternativeChosen = candidate;
			if (!monitor.endpointState(s.getEndpoint()).isFailed()) {
				use = candidate;
				stream = &s;
				break;
			}
			next = (next + 1) % n;
		}

		if (!stream) {
			std::vector<Future<Void>> back;
			back.reserve(n);
			for (int i = 0; i < n; ++i)
				back.push_back(
				    monitor.onStateEqual(alternatives->get(i, channel).getEndpoint(), FailureStatus::available()));
			Future<Void> anyBack = quorum(back, 1);
			co_await anyBack;
			attempts = 0;
		} else {
			if (backoff > 0.0) {
				Future<Void> pause = delay(backoff, TaskPriority::DefaultDelay);
				co_await pause;
			}
			Future<ErrorOr<Reply>> sent = stream->tryGetReply(request, taskID);
			ErrorOr<Reply> outcome = co_await sent;
			if (outcome.present()) {
				Optional<int32_t> busy = replyBusyPart(outcome.get());
				if (busy.present()) alternatives->updateRecent(use, busy.get());
				co_return outcome.get();
			}
			const int code = outcome.getError().code();
			if (code != error_code_broken_promise && code != error_code_request_maybe_delivered)
				throw outcome.getError();
			if (atMostOnce) throw request_maybe_delivered();
			if (++attempts >= n) backoff = nextLoadBalanceBackoff(backoff);
		}

		next = (next + 1) % n;
		request.reply = ReplyPromise<Reply>();
		request.reply.getEndpoint(taskID);
	}
}
