// NetNotifiedQueueWithAcknowledgements<T>: the queue behind a ReplyPromiseStream<T>. On the
// requester it is registered as a stream endpoint and checks, queues and acknowledges numbered
// replies; on the server it stands for the requester's remote queue. A reply type T carries
// `ackToken` (Optional<UID>, the sender's acknowledgement endpoint, in the first reply),
// `streamSequence` (uint16_t) and expectedSize(), the bytes consuming it acknowledges.
#pragma once

#include <utility>

#include "flow/actor/ErrorOr.h"
#include "flow/actor/GenericActors.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/Optional.h"
#include "flow/actor/Stream.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/rpc/AcknowledgementReceiver.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/rpc/SerializeSource.h"

template <class T>
class NetNotifiedQueueWithAcknowledgements final : public NotifiedQueue<T>, public FlowReceiver {
public:
	using Message = ErrorOr<EnsureTable<T>>;

	AcknowledgementReceiver acknowledgements;
	// The request stream the stream request went to.
	Endpoint requestStreamEndpoint;
	bool errorSent = false;
	bool obsoleteSent = false;
	// Fired when the first acknowledgement token or an error arrives.
	Optional<Promise<Void>> connectedPromise;

	NetNotifiedQueueWithAcknowledgements(int promises, int futures) : NotifiedQueue<T>(promises, futures) {}
	// The server's view of the requester's queue, read from a request: it watches the requester's
	// connection.
	NetNotifiedQueueWithAcknowledgements(int promises, int futures, const Endpoint& remoteEndpoint)
	    : NotifiedQueue<T>(promises, futures), FlowReceiver(remoteEndpoint, true) {
		acknowledgements.failureFuture =
		    tagError<Void>(FlowTransport::currentDeliveryPeerDisconnect(), operation_obsolete());
	}

	~NetNotifiedQueueWithAcknowledgements() override {
		notifyObsolete();
		// A server-side handle dropped without an error while its requester is still connected.
		if (isRemoteEndpoint() && !errorSent && !requesterGone()) sendToRequester(Message(broken_promise()));
		connectedPromise.reset();
	}

	bool isConnected() const { return acknowledgements.getRawEndpoint().isValid() || this->isEnded(); }
	bool requesterGone() const {
		return acknowledgements.failureFuture.isValid() && acknowledgements.failureFuture.isReady();
	}

	void receive(ObjectReader& reader) override {
		Message message;
		reader.deserialize(message);
		this->addPromiseRef();
		if (message.isError())
			receiveError(message.getError());
		else
			receiveReply(std::move(message.get().asUnderlyingType()));
		this->dropPromiseRef();
	}

	// Every reply is acknowledged exactly once, when it reaches a reader.
	T pop() override {
		T reply = NotifiedQueue<T>::pop();
		acknowledge(reply);
		return reply;
	}

	// Tells the server, once, that the requester gave the stream up.
	void notifyObsolete() {
		if (obsoleteSent) return;
		const Endpoint& ackEndpoint = acknowledgements.getRawEndpoint();
		if (ackEndpoint.isValid() && !acknowledgements.isLocalEndpoint() && !this->isEnded()) {
			const ErrorOr<AcknowledgementReply> obsolete(operation_obsolete());
			FlowTransport::transport().sendUnreliable(SerializeSource<ErrorOr<AcknowledgementReply>>(obsolete),
			                                          ackEndpoint, false);
			obsoleteSent = true;
		}
	}

	void sendToRequester(const Message& message) {
		FlowTransport::transport().sendUnreliable(SerializeSource<Message>(message), getRawEndpoint(), false);
	}

	bool isStream() const override { return true; }
	bool isPublic() const override { return true; }

private:
	void fireConnected() {
		if (connectedPromise.present() && connectedPromise.get().canBeSet()) connectedPromise.get().send(Void());
	}

	// The stream ends with the server's error before anyone is told of a lost endpoint, whose
	// waiters (this stream's own watcher among them) would otherwise end it first.
	void receiveError(const Error& error) {
		fireConnected();
		this->sendError(error);
		// The server's stream died without an error: its request stream is gone.
		if (error.code() == error_code_broken_promise && requestStreamEndpoint.isValid())
			IFailureMonitor::failureMonitor().reportEndpointNotFound(requestStreamEndpoint);
	}

	void receiveReply(T&& reply) {
		if (reply.ackToken.present()) {
			// A second token on one stream is the peer's fault: refuse it, keep the first.
			if (acknowledgements.getRawEndpoint().isValid()) {
				TraceEvent(SevError, "StreamAcknowledgementTokenRepeated");
			} else {
				acknowledgements.setRemoteEndpoint(Endpoint(reply.ackToken.get()), false);
				fireConnected();
			}
		}
		if (reply.streamSequence != acknowledgements.nextSequence) {
			TraceEvent(SevError, "StreamSequenceMismatch")
			    .detail("Expected", acknowledgements.nextSequence)
			    .detail("Actual", reply.streamSequence);
			this->sendError(connection_failed());
			return;
		}
		++acknowledgements.nextSequence;
		// Handed straight to a waiting reader, it never passes through pop.
		if (this->next != this) acknowledge(reply);
		this->send(std::move(reply));
	}

	void acknowledge(const T& reply) {
		const Endpoint& ackEndpoint = acknowledgements.getRawEndpoint();
		if (!ackEndpoint.isValid()) return;
		acknowledgements.bytesAcknowledged += reply.expectedSize();
		const ErrorOr<AcknowledgementReply> total(AcknowledgementReply{acknowledgements.bytesAcknowledged});
		FlowTransport::transport().sendUnreliable(SerializeSource<ErrorOr<AcknowledgementReply>>(total), ackEndpoint,
		                                          false);
	}
};
