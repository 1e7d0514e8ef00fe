// RequestStream<T, IsPublic>: the typed handle through which requests of type T are sent to one
// receiver, local (this process registers and reads it) or remote (made from an endpoint read from
// a message). A request carries its reply promise in its `reply` member. IsPublic marks the
// streams that untrusted peers may reach.
#pragma once

#include <type_traits>
#include <utility>

#include "flow/actor/Actor.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorOr.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/Future.h"
#include "flow/actor/Jitter.h"
#include "flow/net/Network.h"
#include "flow/actor/Stream.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/rpc/NetNotifiedQueue.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/ReplyPromiseStream.h"
#include "qvnrpc/rpc/RequestActors.h"
#include "qvnrpc/rpc/SerializeSource.h"

// The reply type of a request: what its `reply` member promises.
template <class Request>
using ReplyOf = typename std::remove_cvref_t<decltype(std::declval<Request>().reply)>::ValueType;

template <class T, bool IsPublic = false>
class RequestStream {
public:
	using Queue = NetNotifiedQueue<T, IsPublic>;

	// A local stream, registered at DefaultEndpoint when first needed.
	RequestStream() : queue(new Queue(1, 0)) {}
	// The remote stream at `endpoint`.
	explicit RequestStream(const Endpoint& endpoint) : queue(new Queue(1, 0, endpoint)) {}
	RequestStream(const RequestStream& other) : queue(other.queue) { queue->addPromiseRef(); }
	RequestStream(RequestStream&& other) noexcept : queue(std::exchange(other.queue, nullptr)) {}
	~RequestStream() {
		if (queue) queue->dropPromiseRef();
	}
	RequestStream& operator=(RequestStream other) noexcept {
		std::swap(queue, other.queue);
		return *this;
	}

	// The reading end of a local stream.
	FutureStream<T> getFuture() const {
		queue->addFutureRef();
		return FutureStream<T>(queue);
	}
	const Endpoint& getEndpoint(TaskPriority priority = TaskPriority::DefaultEndpoint) const {
		return queue->getEndpoint(priority);
	}
	bool isRemote() const { return queue->isRemoteEndpoint(); }
	// Registers a local stream under a well-known token, the same in every process.
	void makeWellKnownEndpoint(uint32_t index, TaskPriority priority = TaskPriority::DefaultEndpoint) const {
		queue->makeWellKnownEndpoint(wellKnownToken(index), priority);
	}

	// Fire and forget: a remote stream sends once, opening a connection when needed.
	void send(const T& request) const {
		if (isRemote())
			FlowTransport::transport().sendUnreliable(SerializeSource<T>(request), getEndpoint(), true);
		else
			queue->send(request);
	}

	// Sent reliably: resent on every new connection to the address until the reply arrives or
	// the endpoint fails for good, so the server may see it more than once.
	template <class Request = T>
	Future<ReplyOf<Request>> getReply(const Request& request) const {
		using Reply = ReplyOf<Request>;
		UNSTOPPABLE_ASSERT(!request.reply.isSet());
		if (!isRemote()) {
			send(request);
			return reportEndpointFailure(request.reply.getFuture(), getEndpoint());
		}
		ReliablePacket* packet;
		try {
			packet = FlowTransport::transport().sendReliable(SerializeSource<T>(request), getEndpoint());
		} catch (Error& e) {
			return Future<Reply>(e);
		}
		return sendCanceler(request.reply, packet, getEndpoint());
	}

	// Sent at most once; an endpoint lost before the reply gives request_maybe_delivered (or
	// unauthorized_attempt) as the value, not as an error.
	template <class Request = T>
	Future<ErrorOr<ReplyOf<Request>>> tryGetReply(const Request& request,
	                                              TaskPriority priority = TaskPriority::DefaultPromiseEndpoint) const {
		using Reply = ReplyOf<Request>;
		request.reply.getEndpoint(priority);
		if (!isRemote()) {
			send(request);
			return waitValueOrSignal(request.reply.getFuture(), Future<Void>(Never()), getEndpoint(), request.reply,
			                         Reference<Peer>());
		}
		Future<Void> lost = IFailureMonitor::failureMonitor().onEndpointLost(getEndpoint());
		if (lost.isReady()) return ErrorOr<Reply>(endpointLossError(getEndpoint()));
		Reference<Peer> peer;
		try {
			peer = FlowTransport::transport().sendUnreliable(SerializeSource<T>(request), getEndpoint(), true);
		} catch (Error& e) {
			return Future<ErrorOr<Reply>>(e);
		}
		return waitValueOrSignal(request.reply.getFuture(), lost, getEndpoint(), request.reply, peer);
	}

	// Sent once; the returned stream ends with connection_failed when the endpoint or the
	// connection is lost, at once (request_maybe_delivered, unauthorized_attempt) when the endpoint
	// is already lost.
	template <class Request = T>
	ReplyPromiseStream<ReplyOf<Request>> getReplyStream(const Request& request) const {
		if (!isRemote()) {
			send(request);
			return request.reply;
		}
		Future<Void> lost = IFailureMonitor::failureMonitor().onEndpointLost(getEndpoint());
		if (lost.isReady()) {
			request.reply.sendError(endpointLossError(getEndpoint()));
			return request.reply;
		}
		Reference<Peer> peer;
		try {
			peer = FlowTransport::transport().sendUnreliable(SerializeSource<T>(request), getEndpoint(), true);
		} catch (Error& e) {
			request.reply.sendError(e);
			return request.reply;
		}
		endStreamOnDisconnect(lost, request.reply, getEndpoint(), peer);
		return request.reply;
	}

	// A table of one field, the stream's endpoint; writing a local stream registers it, and this
	// process must then have an address to hand out. A table without an endpoint reads as a fresh
	// local stream.
	template <class Ar>
	void serialize(Ar& ar) {
		if constexpr (Ar::isDeserializing) {
			Endpoint endpoint;
			serializer(ar, endpoint);
			if (!endpoint.token.isValid()) {
				*this = RequestStream();
				return;
			}
			endpoint.choosePrimaryAddress();
			*this = RequestStream(endpoint);
		} else {
			Endpoint endpoint = getEndpoint();
			ASSERT(endpoint.getPrimaryAddress().isValid());
			serializer(ar, endpoint);
		}
	}

	// The stream `index` places after this one in an interface whose streams share one base
	// token: only the first stream of an interface travels, the others are derived from it.
	Endpoint getAdjustedEndpoint(uint32_t index) const { return getEndpoint().getAdjustedEndpoint(index); }
	// For registering an interface's streams together (FlowTransport::addEndpoints).
	std::pair<FlowReceiver*, TaskPriority> getReceiver(TaskPriority priority = TaskPriority::DefaultEndpoint) const {
		return { queue, priority };
	}

	bool operator==(const RequestStream& other) const { return queue == other.queue; }

private:
	Queue* queue;
};

// For well-known endpoints that come back when their process restarts: the request is sent again,
// with a fresh reply promise, after every broken_promise.
template <class Request, bool IsPublic>
Future<ReplyOf<Request>> retryBrokenPromise(RequestStream<Request, IsPublic> stream, Request request) {
	while (true) {
		Optional<Error> err;
		try {
			Future<ReplyOf<Request>> reply = stream.getReply(request);
			ReplyOf<Request> value = co_await reply;
			co_return value;
		} catch (...) {
			err = currentError();
		}
		if (err->code() != error_code_broken_promise) throw *err;
		request.reply = ReplyPromise<ReplyOf<Request>>();
		CODE_PROBE(true, "retryBrokenPromise");
		Future<Void> pause = delay(jittered(FLOW_KNOBS->PREVENT_FAST_SPIN_DELAY), TaskPriority::DefaultDelay);
		co_await pause;
	}
}

// The same with the reply endpoint registered, and the pause between attempts waited, at
// `priority`: for requests whose answers must not queue behind ordinary work.
template <class Request, bool IsPublic>
Future<ReplyOf<Request>> retryBrokenPromise(RequestStream<Request, IsPublic> stream, Request request,
                                            TaskPriority priority) {
	while (true) {
		Optional<Error> err;
		try {
			request.reply.getEndpoint(priority);
			Future<ReplyOf<Request>> reply = stream.getReply(request);
			ReplyOf<Request> value = co_await reply;
			co_return value;
		} catch (...) {
			err = currentError();
		}
		if (err->code() != error_code_broken_promise) throw *err;
		request.reply = ReplyPromise<ReplyOf<Request>>();
		CODE_PROBE(true, "retryBrokenPromise with taskID");
		Future<Void> pause = delay(jittered(FLOW_KNOBS->PREVENT_FAST_SPIN_DELAY), priority);
		co_await pause;
	}
}
