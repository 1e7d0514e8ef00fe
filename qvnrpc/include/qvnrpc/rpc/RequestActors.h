// The small actors that turn transport failures into the errors a requester sees: the canceller
// of a reliably sent request, the endpoint-failure reporter, the wait for a reply or the loss of
// its endpoint, and the broken-promise adapters used by request paths elsewhere.
#pragma once

#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorOr.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/rpc/PendingReply.h"
#include "qvnrpc/rpc/ReplyPromise.h"

// The reply of a reliably sent request. The resending stops when the reply arrives, when the
// endpoint fails for good (then it waits for ever, or fails with unauthorized_attempt), or on any
// error; broken_promise also reports the endpoint not found.
template <class T>
Future<T> sendCanceler(ReplyPromise<T> reply, ReliablePacket* packet, Endpoint endpoint) {
	IFailureMonitor& monitor = IFailureMonitor::failureMonitor();
	bool cancelled = false;
	Optional<Error> err;
	try {
		Future<T> replyFuture = reply.getFuture();
		while (true) {
			if (monitor.isPermanentlyFailed(endpoint)) {
				FlowTransport::transport().cancelReliable(std::exchange(packet, nullptr));
				cancelled = true;
				if (monitor.isKnownUnauthorized(endpoint)) throw unauthorized_attempt();
				Future<Void> never = Never();
				co_await never;
			}
			Future<Void> change = monitor.onEndpointStateChange(endpoint);
			auto fired = co_await choose(replyFuture, change);
			if (fired.index() == 0) {
				FlowTransport::transport().cancelReliable(std::exchange(packet, nullptr));
				cancelled = true;
				co_return std::get<0>(std::move(fired));
			}
		}
	} catch (...) {
		err = currentError();
	}
	if (!cancelled) FlowTransport::transport().cancelReliable(packet);
	if (err->code() == error_code_broken_promise) monitor.reportEndpointNotFound(endpoint);
	throw *err;
}

// `future`'s outcome; broken_promise first reports the endpoint not found.
template <class T>
Future<T> reportEndpointFailure(Future<T> future, Endpoint endpoint) {
	Optional<Error> err;
	try {
		T value = co_await future;
		co_return value;
	} catch (...) {
		err = currentError();
	}
	if (err->code() == error_code_broken_promise) IFailureMonitor::failureMonitor().reportEndpointNotFound(endpoint);
	throw *err;
}

// The error a requester sees when the endpoint was lost before its reply.
inline Error endpointLossError(const Endpoint& endpoint) {
	return IFailureMonitor::failureMonitor().isKnownUnauthorized(endpoint) ? unauthorized_attempt()
	                                                                       : request_maybe_delivered();
}

// The reply, or the loss `signal` reports, as a value. A broken promise is reported and waited
// out, so that only the signal can end the wait then. While it runs the peer counts a pending reply
// and `holdReply` keeps the reply promise from breaking by being dropped.
template <class T>
Future<ErrorOr<T>> waitValueOrSignal(Future<T> value, Future<Void> signal, Endpoint endpoint,
                                     [[maybe_unused]] ReplyPromise<T> holdReply, Reference<Peer> peer) {
	PendingReply pending(std::move(peer));
	while (true) {
		Optional<Error> err;
		try {
			auto fired = co_await choose(value, signal);
			if (fired.index() == 0) co_return ErrorOr<T>(std::get<0>(std::move(fired)));
			co_return ErrorOr<T>(endpointLossError(endpoint));
		} catch (...) {
			err = currentError();
		}
		if (signal.isValid() && signal.isReady() && signal.isError()) {
			TraceEvent(SevError, "WaitValueOrSignalError").error(signal.getError());
			co_return ErrorOr<T>(internal_error());
		}
		if (err->code() == error_code_operation_cancelled) throw *err;
		if (err->code() != error_code_broken_promise) co_return ErrorOr<T>(*err);
		IFailureMonitor::failureMonitor().reportEndpointNotFound(endpoint);
		value = Never();
	}
}

// `future`'s outcome with broken_promise replaced by request_maybe_delivered.
template <class T>
Future<T> brokenPromiseToMaybeDelivered(Future<T> future) {
	Optional<Error> err;
	try {
		T value = co_await future;
		co_return value;
	} catch (...) {
		err = currentError();
	}
	if (err->code() == error_code_broken_promise) throw request_maybe_delivered();
	throw *err;
}
