// RequestData: one attempt of a replica-balanced request on one server. It sends the request
// (at once or after the balancer's back-off), books it in the queue model, copies it to the
// server's testing storage server when there is one, classifies the outcome as success, retry or
// error, and, when the balancer stops waiting for it while it is still in flight, leaves it
// running in the model's background set so that its outcome still reaches the model.
#pragma once

#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/actor/GenericActors.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/net/Network.h"
#include "flow/util/NonCopyable.h"
#include "qvnrpc/loadbalance/LoadBalanceParams.h"
#include "qvnrpc/loadbalance/MultiInterface.h"
#include "qvnrpc/loadbalance/QueueModel.h"
#include "qvnrpc/loadbalance/ReplyParts.h"
#include "qvnrpc/loadbalance/TSSComparisonActor.h"
#include "qvnrpc/rpc/RequestStream.h"

// What an attempt's outcome means for the call: true success, false retry, an error ends it.
// Releases the holder with what the model must learn.
template <class Reply>
ErrorOr<bool> classifyOutcome(const ErrorOr<Reply>& outcome, const Reference<ModelHolder>& holder,
                              AtMostOnce atMostOnce, TriedAllOptions triedAllOptions) {
	ASSERT(holder);
	Optional<LoadBalanceReplyPart> part;
	if (outcome.present()) part = replyLoadBalancePart(outcome.get());
	int code = 0;
	if (part.present())
		code = part.get().error.present() ? part.get().error.get().code() : 0;
	else if (outcome.isError())
		code = outcome.getError().code();
	const bool maybeDelivered = code == error_code_broken_promise || code == error_code_request_maybe_delivered;
	const bool cleanReply = part.present() ? !part.get().error.present() : outcome.present();
	const bool answered = cleanReply || (!maybeDelivered && code != error_code_process_behind);
	const bool futureVersion = code == error_code_future_version || code == error_code_process_behind;
	holder->release(answered, futureVersion, part.present() ? part.get().penalty : -1.0);

	if (code == error_code_server_overloaded) return false;
	if (cleanReply) return true;
	if (answered) return part.present() ? part.get().error.get() : outcome.getError();
	if (atMostOnce && maybeDelivered) return ErrorOr<bool>(request_maybe_delivered());
	if (triedAllOptions && code == error_code_process_behind) return ErrorOr<bool>(process_behind());
	return false;
}

template <class Request, class Interface, bool P>
class RequestData : NonCopyable {
public:
	using Reply = ReplyOf<Request>;
	using Alternatives = Reference<MultiInterface<ReferencedInterface<Interface>>>;
	using Channel = RequestStream<Request, P> Interface::*;

	RequestData() = default;
	~RequestData() {
		if (requestStarted && !requestProcessed && modelHolder && modelHolder->model) makeLaggingRequest();
	}

	// The attempt sends `request` as it is when the back-off ends, so the caller keeps it alive
	// and unchanged until then.
	void startRequest(double backoff, TriedAllOptions triedAll, const RequestStream<Request, P>* stream,
	                  Request& request, QueueModel* model, Alternatives alternatives, Channel channel) {
		modelHolder = Reference<ModelHolder>();
		requestStarted = false;
		if (backoff > 0) {
			response = mapAsync(delay(backoff, TaskPriority::DefaultDelay),
			                    [this, stream, &request, model, alternatives, channel](const Void&) {
				                    return send(stream, request, model, alternatives, channel);
			                    });
		} else {
			response = send(stream, request, model, alternatives, channel);
		}
		requestProcessed = false;
		triedAllOptions = triedAll;
	}

	// Called with `response` ready: true for success, false for a retry (the attempt is idle
	// again); an error ending the call is thrown.
	bool handleResponse(AtMostOnce atMostOnce) {
		ASSERT(response.isReady());
		requestProcessed = true;
		ErrorOr<Reply> outcome = response.get();
		Reference<ModelHolder> holder = std::move(modelHolder);
		ErrorOr<bool> result = classifyOutcome(outcome, holder, atMostOnce, triedAllOptions);
		if (result.isError()) throw result.getError();
		if (!result.get()) response = Future<ErrorOr<Reply>>();
		return result.get();
	}

	const Reply& reply() const { return response.get().get(); }
	bool inFlight() const { return response.isValid(); }

	Future<ErrorOr<Reply>> response;
	Reference<ModelHolder> modelHolder;
	TriedAllOptions triedAllOptions = TriedAllOptions::False;
	bool requestStarted = false;
	bool requestProcessed = false;

private:
	Future<ErrorOr<Reply>> send(const RequestStream<Request, P>* stream, Request& request, QueueModel* model,
	                            const Alternatives& alternatives, Channel channel) {
		requestStarted = true;
		modelHolder = makeReference<ModelHolder>(model, stream->getEndpoint().token.first());
		Future<ErrorOr<Reply>> result = stream->tryGetReply(request);
		maybeDuplicateTSSRequest(stream, request, model, result, alternatives, channel);
		return result;
	}

	static void maybeDuplicateTSSRequest(const RequestStream<Request, P>* stream, Request& request, QueueModel* model,
	                                     Future<ErrorOr<Reply>> ssResponse, const Alternatives& alternatives,
	                                     Channel channel) {
		if (!model) return;
		const uint64_t token = stream->getEndpoint().token.first();
		Optional<TSSEndpointData> pairing = model->getTssData(token);
		if (!pairing.present()) return;
		CODE_PROBE(true, "duplicating request to TSS");
		// The storage server's copy, already sent, keeps the old promise.
		request.reply = ReplyPromise<Reply>();
		RequestStream<Request, P> tssStream(pairing.get().endpoint);
		Future<ErrorOr<Reply>> tssResponse = tssStream.tryGetReply(request);
		model->addLaggingActor(tssComparison<Request, Interface, P>(request, ssResponse, tssResponse, pairing.get(),
		                                                            token, alternatives, channel));
	}

	// The balancer no longer waits for this attempt: its outcome reaches the model in the
	// background. An outcome already there is booked at once.
	void makeLaggingRequest() {
		QueueModel* model = modelHolder->model;
		Reference<ModelHolder> holder = std::move(modelHolder);
		const TriedAllOptions triedAll = triedAllOptions;
		if (!response.isValid()) return;
		if (response.isReady()) {
			if (!response.isError()) (void)classifyOutcome(response.get(), holder, AtMostOnce::False, triedAll);
			return;
		}
		model->renewLaggingActorsIfNeeded();
		model->addLaggingActor(map(response, [holder, triedAll](const ErrorOr<Reply>& outcome) {
			(void)classifyOutcome(outcome, holder, AtMostOnce::False, triedAll);
			return Void();
		}));
	}
};
