// What every role of the test cluster does the same way: refusing the streams it does not
// serve, and the fault rules that tests put in front of a request.
#pragma once

#include <string>

#include "TestCluster.h"
#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/TimedActors.h"
#include "flow/trace/Trace.h"

namespace testcluster {

// The reply promise of a request: its `reply` member, or the request itself for the streams
// whose requests are bare reply promises.
template <class Request>
auto& replyOf(Request& request) {
	if constexpr (requires { request.reply; }) return request.reply;
	else return request;
}

// A stream the cluster does not serve: every request is answered with unsupported_operation, so
// no client waits on a promise nobody will keep.
template <class Request>
Future<Void> refuseStream(FutureStream<Request> requests) {
	while (true) {
		Request request = co_await requests;
		replyOf(request).sendError(unsupported_operation());
	}
}

// Held until the role's generation ends: for the failure streams a client waits on while the
// role lives. Destroying them answers broken_promise.
template <class Request>
Future<Void> holdWhileAlive(FutureStream<Request> requests) {
	std::vector<Request> held;
	while (true) {
		Request request = co_await requests;
		held.push_back(std::move(request));
	}
}

// The fault in front of one request: an error answers it (false: the request is done), a hold
// or a delay waits first. The fault stays with the caller for the reply's members.
template <class Promise>
Future<bool> passFault(TestCluster* cluster, Optional<FaultRule> fault, Promise reply) {
	if (!fault.present()) co_return true;
	switch (fault.get().action) {
	case FaultAction::Error:
		reply.sendError(Error(fault.get().errorCode));
		co_return false;
	case FaultAction::Hold: {
		Future<Void> release = cluster->whenReleased();
		co_await release;
		co_return true;
	}
	case FaultAction::Delay: {
		Future<Void> wait = delay(fault.get().seconds);
		co_await wait;
		co_return true;
	}
	default:
		co_return true;
	}
}

// The members a fault sets in a storage read reply.
template <class Reply>
void markReply(const Optional<FaultRule>& fault, Reply& reply) {
	if (!fault.present()) return;
	if (fault.get().action == FaultAction::Penalty) reply.penalty = fault.get().value;
	if (fault.get().action == FaultAction::ErrorInMember) reply.error = Error(fault.get().errorCode);
	if (fault.get().action == FaultAction::Cached) reply.serverFlag = true;
}

} // namespace testcluster
