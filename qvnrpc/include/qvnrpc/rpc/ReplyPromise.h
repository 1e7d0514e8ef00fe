// ReplyPromise<T>: the promise every request carries for its reply. It travels as the token of
// its reply endpoint alone; the serving process binds it to that token at the delivering peer's
// addresses and sends whatever it is given (value or error) back as ErrorOr<EnsureTable<T>>.
#pragma once

#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorOr.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/UID.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/rpc/NetSAV.h"
#include "qvnrpc/rpc/SerializeSource.h"

// Sends `what` as a reply to `endpoint` through the requester's existing peer; without one the
// reply is dropped (a reply never opens a connection).
template <class T>
void sendReplyMessage(const ErrorOr<EnsureTable<T>>& what, const Endpoint& endpoint) {
	FlowTransport::transport().sendUnreliable(SerializeSource<ErrorOr<EnsureTable<T>>>(what), endpoint, false);
}

// The line that DISABLE_ASSERTS names to let a cancelled reply through to the requester. It is
// fixed rather than __LINE__ so that knob settings keep their meaning when this file changes.
inline constexpr int cancelledReplyAssertLine = 44;

// The reply's way back: the outcome of `reply` goes to the requester's reply endpoint once, sent
// from inside the call that sets it. never_reply sends nothing; a dropped promise sends
// broken_promise; a value that fails to copy or send is replaced by that error. A failure while
// sending an error is dropped: there is nobody left to tell.
template <class T>
Uncancellable networkSender(Future<T> reply, Endpoint endpoint) {
	Optional<Error> err;
	try {
		T value = co_await reply;
		sendReplyMessage<T>(ErrorOr<EnsureTable<T>>(EnsureTable<T>(std::move(value))), endpoint);
		co_return;
	} catch (...) {
		err = currentError();
	}
	try {
		if (err->code() == error_code_never_reply) co_return;
		if (err->code() == error_code_operation_cancelled && !assertDisabledForLine(cancelledReplyAssertLine)) {
			// Reported as a failed assertion; its internal_error goes nowhere.
			(void)internalErrorForAssertion("err.code() != error_code_actor_cancelled", __FILE__,
			                                cancelledReplyAssertLine);
			co_return;
		}
		sendReplyMessage<T>(ErrorOr<EnsureTable<T>>(*err), endpoint);
	} catch (...) {
	}
}

template <class T>
class ReplyPromise {
public:
	using ValueType = T;

	ReplyPromise() : sav(new NetSAV<T>(1, 0)) {}
	ReplyPromise(const ReplyPromise& other) : sav(other.sav) { sav->addPromiseRef(); }
	ReplyPromise(ReplyPromise&& other) noexcept : sav(std::exchange(other.sav, nullptr)) {}
	~ReplyPromise() {
		if (sav) sav->dropPromiseRef();
	}
	ReplyPromise& operator=(ReplyPromise other) noexcept {
		std::swap(sav, other.sav);
		return *this;
	}

	template <class U>
	void send(U&& value) const {
		sav->send(std::forward<U>(value));
	}
	void sendError(const Error& err) const { sav->sendError(err); }
	Future<T> getFuture() const {
		sav->addFutureRef();
		return Future<T>(static_cast<SAV<T>*>(sav));
	}
	bool isSet() const { return sav->isSet(); }
	bool canBeSet() const { return sav->canBeSet(); }
	bool isValid() const { return sav != nullptr; }

	// Registers the reply endpoint at `priority` on first use.
	const Endpoint& getEndpoint(TaskPriority priority = TaskPriority::DefaultPromiseEndpoint) const {
		return sav->getEndpoint(priority);
	}
	const Endpoint& getRawEndpoint() const { return sav->getRawEndpoint(); }
	// The protocol version a replying peer must have for its reply to be delivered.
	void setPeerProtocolRequirement(PeerRequirement requirement) const { sav->setPeerProtocolRequirement(requirement); }

	// A table of one field, the reply endpoint's token.
	template <class Ar>
	void serialize(Ar& ar) {
		if constexpr (Ar::isDeserializing) {
			UID token;
			serializer(ar, token);
			const Endpoint endpoint(token);
			*this = ReplyPromise(new NetSAV<T>(1, 0, endpoint));
			networkSender<T>(getFuture(), endpoint);
		} else {
			UID token = getEndpoint().token;
			serializer(ar, token);
		}
	}

private:
	explicit ReplyPromise(NetSAV<T>* adopted) : sav(adopted) {}

	NetSAV<T>* sav;
};

template <class T>
struct FileIdentifierFor<ReplyPromise<T>> : ComposedFileIdentifier<FileIdentifierWrapper::ReplyPromise, T> {};
