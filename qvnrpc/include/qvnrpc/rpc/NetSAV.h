// NetSAV<T>: the shared state of a ReplyPromise<T> that is also a transport receiver. In the
// requesting process it is registered as the reply endpoint and takes the reply off the wire; in
// the serving process it stands for the requester's remote reply endpoint.
#pragma once

#include <utility>

#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnrpc/transport/Endpoint.h"

template <class T>
class NetSAV final : public SAV<T>, public FlowReceiver {
public:
	NetSAV(int promises, int futures) : SAV<T>(promises, futures) {}
	// Stands for the requester's reply endpoint, a non-stream endpoint (no peer reference).
	NetSAV(int promises, int futures, const Endpoint& remoteEndpoint)
	    : SAV<T>(promises, futures), FlowReceiver(remoteEndpoint, false) {}

	// The first reply wins; a later one, or one after a local error, is dropped. A reply with
	// another identifier sets nothing; one that fails to load fails the reply with the load's error
	// (default_error_or when that error cannot be carried), so the requester does not wait for ever.
	void receive(ObjectReader& reader) override {
		if (!this->canBeSet()) return;
		reader.checkFileIdentifier(file_identifier_v<ErrorOr<EnsureTable<T>>>);
		ErrorOr<EnsureTable<T>> message;
		this->addPromiseRef();
		try {
			reader.deserialize(message);
		} catch (Error& e) {
			this->sendErrorAndDropPromiseRef(int16_t(e.code()) > 0 ? e : default_error_or());
			throw;
		}
		if (message.isError())
			this->sendErrorAndDropPromiseRef(message.getError());
		else
			this->sendAndDropPromiseRef(std::move(message.get().asUnderlyingType()));
	}
	bool isPublic() const override { return true; }
};
