// NetNotifiedQueue<T, IsPublic>: the queue behind a RequestStream<T>. Locally it is registered as
// a stream endpoint and receives requests off the wire; a queue made from an endpoint read from a
// message stands for that remote stream and holds a reference on its peer. A public queue of a
// type that carries tenant information answers unauthorised requests with permission_denied.
#pragma once

#include <typeinfo>
#include <utility>

#include "flow/serialize/ObjectSerializer.h"
#include "flow/actor/Stream.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/rpc/TenantInfo.h"

template <class T, bool IsPublic>
class NetNotifiedQueue final : public NotifiedQueue<T>, public FlowReceiver {
public:
	NetNotifiedQueue(int promises, int futures) : NotifiedQueue<T>(promises, futures) {}
	NetNotifiedQueue(int promises, int futures, const Endpoint& remoteEndpoint)
	    : NotifiedQueue<T>(promises, futures), FlowReceiver(remoteEndpoint, true) {}

	// Reading a request binds its reply promise to the requester before the queue sees it. A
	// queue that already holds an error drops it, and with it its reply promise.
	void receive(ObjectReader& reader) override {
		T request;
		reader.deserialize(request);
		if constexpr (IsPublic && CarriesTenantInfo<T>) {
			if (!request.authorizingTenant().isAuthorized()) {
				traceUnauthorizedAccess(typeid(T).name());
				request.reply.sendError(permission_denied());
				return;
			}
		}
		this->addPromiseRef();
		this->send(std::move(request));
		this->dropPromiseRef();
	}
	bool isStream() const override { return true; }
	bool isPublic() const override { return IsPublic; }
};
