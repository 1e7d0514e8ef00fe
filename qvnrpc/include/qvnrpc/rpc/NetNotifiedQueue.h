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
	// queue that already holds an error drops it, and with it its reply promise. An unauthorised
	// request on a public queue is answered with permission_denied (one that expects no answer
	// is dropped silently) and never queued. The queue holds a reference of its own while it
	// reads, so a reader woken by the hand-over cannot destroy it underneath; the last reference
	// may go on the way out, which ends with nothing but the release.
	void receive(ObjectReader& reader) override {
		this->addPromiseRef();
		struct Hold {
			NetNotifiedQueue* queue;
			~Hold() { queue->dropPromiseRef(); }
		} hold{ this };
		T request;
		reader.deserialize(request);
		if constexpr (IsPublic && CarriesTenantInfo<T>) {
			if (!request.authorizingTenant().isAuthorized()) {
				if constexpr (requires { request.reply.sendError(permission_denied()); }) {
					traceUnauthorizedAccess(typeid(T));
					request.reply.sendError(permission_denied());
				}
				return;
			}
		}
		this->send(std::move(request));
	}
	bool isStream() const override { return true; }
	bool isPublic() const override { return IsPublic; }
};
