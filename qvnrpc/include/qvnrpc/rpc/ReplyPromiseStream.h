// ReplyPromiseStream<T>: what a request answered by a sequence of replies carries in place of a
// ReplyPromise. The requester reads the replies through getFuture() and its reads are acknowledged
// to the sender; the stream ends with an error (end_of_stream when complete). It travels as the
// token of the requester's queue.
#pragma once

#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "flow/actor/Stream.h"
#include "flow/util/UID.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/rpc/NetNotifiedQueueWithAcknowledgements.h"
#include "qvnrpc/rpc/PendingReply.h"

template <class T>
class ReplyPromiseStream {
public:
	using ValueType = T;
	using Queue = NetNotifiedQueueWithAcknowledgements<T>;

	// A fresh local stream with its errors promise.
	ReplyPromiseStream() : queue(new Queue(1, 0)), errors(Promise<Void>()) {}
	ReplyPromiseStream(const ReplyPromiseStream& other) : queue(other.queue), errors(other.errors) {
		queue->addPromiseRef();
	}
	ReplyPromiseStream(ReplyPromiseStream&& other) noexcept
	    : queue(std::exchange(other.queue, nullptr)), errors(std::move(other.errors)) {}
	~ReplyPromiseStream() {
		if (queue) queue->dropPromiseRef();
	}
	ReplyPromiseStream& operator=(ReplyPromiseStream other) noexcept {
		std::swap(queue, other.queue);
		std::swap(errors, other.errors);
		return *this;
	}

	// The read end; each value taken is acknowledged.
	FutureStream<T> getFuture() const {
		queue->addFutureRef();
		return FutureStream<T>(queue);
	}

	// Local: queued for the reader. Server side: numbered, the first carrying the acknowledgement
	// token, and sent to the requester unless the stream has ended or the requester is gone.
	template <class U>
	void send(U&& value) const {
		if (!queue->isRemoteEndpoint()) return queue->send(std::forward<U>(value));
		if (queue->errorSent || queue->requesterGone()) return;
		T reply(std::forward<U>(value));
		AcknowledgementReceiver& acknowledgements = queue->acknowledgements;
		if (!acknowledgements.getRawEndpoint().isValid())
			reply.ackToken = acknowledgements.getEndpoint(TaskPriority::ReadSocket).token;
		reply.streamSequence = acknowledgements.nextSequence++;
		acknowledgements.streamBytesSent += reply.expectedSize();
		queue->sendToRequester(typename Queue::Message(EnsureTable<T>(std::move(reply))));
	}

	// A local stream ends with the error (and fails `errors`); a server-side handle sends it to
	// the requester once, unless the requester's connection is gone.
	void sendError(const Error& error) const {
		if (!queue->isRemoteEndpoint()) {
			queue->sendError(error);
			if (errors.present() && errors.get().canBeSet()) errors.get().sendError(error);
		} else if (!queue->errorSent && !queue->requesterGone()) {
			queue->errorSent = true;
			queue->sendToRequester(typename Queue::Message(error));
		}
	}

	// This handle's hold on `errors` becomes the returned future: it breaks when every other
	// handle of the stream is gone.
	Future<Void> errorsFuture() {
		UNSTOPPABLE_ASSERT(errors.present() && errors.get().getPromiseReferenceCount() > 1);
		Future<Void> future = errors.get().getFuture();
		errors.reset();
		return future;
	}

	bool connected() const { return queue->isConnected(); }
	Future<Void> whenConnected() const {
		if (connected()) return Void();
		if (!queue->connectedPromise.present()) queue->connectedPromise = Promise<Void>();
		return queue->connectedPromise.get().getFuture();
	}
	void setRequestEndpoint(const Endpoint& endpoint) const { queue->requestStreamEndpoint = endpoint; }
	void notifyObsolete() const { queue->notifyObsolete(); }

	// Registers the requester's queue at `priority` on first use.
	const Endpoint& getEndpoint(TaskPriority priority = TaskPriority::ReadSocket) const {
		return queue->getEndpoint(priority);
	}

	// A table of one field, the token of the requester's queue.
	template <class Ar>
	void serialize(Ar& ar) {
		if constexpr (Ar::isDeserializing) {
			UID token;
			serializer(ar, token);
			*this = ReplyPromiseStream(new Queue(1, 0, Endpoint(token)));
		} else {
			UID token = getEndpoint().token;
			serializer(ar, token);
		}
	}

private:
	// A server-side handle: no errors promise.
	explicit ReplyPromiseStream(Queue* adopted) : queue(adopted) {}

	Queue* queue;
	Optional<Promise<Void>> errors;
};

// Watches a sent stream request: the loss of its endpoint or connection ends the stream with
// connection_failed; once every other handle is gone the server is told operation_obsolete (after
// the stream connected, or its endpoint was lost). Counts a pending reply on the peer meanwhile.
template <class T>
Uncancellable endStreamOnDisconnect(Future<Void> signal, ReplyPromiseStream<T> stream, Endpoint endpoint,
                                    Reference<Peer> peer) {
	PendingReply pending(peer);
	stream.setRequestEndpoint(endpoint);
	Optional<Error> err;
	try {
		Future<Void> disconnect = peer ? peer->disconnectPromise.getFuture() : Future<Void>(Never());
		Future<Void> abandoned = stream.errorsFuture();
		auto fired = co_await choose(signal, disconnect, abandoned);
		if (fired.index() != 2) stream.sendError(connection_failed());
		co_return;
	} catch (...) {
		err = currentError();
	}
	if (err->code() == error_code_broken_promise && !stream.connected()) {
		try {
			Future<Void> connected = stream.whenConnected();
			co_await choose(signal, connected);
		} catch (...) {
		}
	}
	stream.notifyObsolete();
}
