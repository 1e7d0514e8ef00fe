// Requests to a process named by host name at one of its well-known endpoints: the name is
// resolved, a handle on the resolved address's endpoint made, and the request sent through it.
// tryGetReplyFromHostname sends once; retryGetReplyFromHostname keeps trying until it gets an
// answer or an error other than a lost request.
#pragma once

#include <algorithm>
#include <cstdint>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Hostname.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "qvnrpc/transport/Endpoint.h"

// The well-known endpoint `index` of the process at `address`.
inline Endpoint wellKnownEndpointAt(const NetworkAddress& address, uint32_t index) {
	Endpoint endpoint(NetworkAddressList{address, {}}, wellKnownToken(index));
	endpoint.choosePrimaryAddress();
	return endpoint;
}

// Forgets the cached resolution of `hostname`, so that the next attempt asks the resolver.
inline void forgetResolution(const Hostname& hostname) {
	if (g_networkConnections) g_networkConnections->removeCachedDNS(hostname.host, hostname.service);
}

// One resolution and one send: a name that does not resolve gives lookup_failed with nothing
// sent; a lost request (request_maybe_delivered) also drops the name's cached resolution. The
// caller decides whether to try again.
template <class Request>
Future<ErrorOr<ReplyOf<Request>>> tryGetReplyFromHostname(Request request, Hostname hostname, uint32_t wellKnownIndex,
                                                          TaskPriority priority) {
	using Reply = ReplyOf<Request>;
	Future<Optional<NetworkAddress>> resolving = hostname.resolve();
	Optional<NetworkAddress> address = co_await resolving;
	if (!address.present()) co_return ErrorOr<Reply>(lookup_failed());
	Future<ErrorOr<Reply>> replying =
	    RequestStream<Request, false>(wellKnownEndpointAt(address.get(), wellKnownIndex)).tryGetReply(request, priority);
	ErrorOr<Reply> reply = co_await replying;
	if (reply.isError() && reply.getError().code() == error_code_request_maybe_delivered) forgetResolution(hostname);
	co_return reply;
}

// Resolves until an address is found and sends until an answer comes back. After a lost request
// it waits HOSTNAME_RECONNECT_INIT_INTERVAL, doubling up to HOSTNAME_RECONNECT_MAX_INTERVAL,
// drops the cached resolution and tries again with a fresh reply promise; any other error ends
// it. The handle is kept while the resolved address (with its flags) stays the same.
template <class Request>
Future<ReplyOf<Request>> retryGetReplyFromHostname(Request request, Hostname hostname, uint32_t wellKnownIndex,
                                                   TaskPriority priority) {
	using Reply = ReplyOf<Request>;
	double reconnectInterval = FLOW_KNOBS->HOSTNAME_RECONNECT_INIT_INTERVAL;
	Optional<NetworkAddress> previous;
	Optional<RequestStream<Request, false>> to;
	while (true) {
		Future<NetworkAddress> resolving = hostname.resolveWithRetry();
		NetworkAddress address = co_await resolving;
		if (!previous.present() || !(previous.get() == address)) {
			previous = address;
			to = RequestStream<Request, false>(wellKnownEndpointAt(address, wellKnownIndex));
		}
		Future<ErrorOr<Reply>> replying = to.get().tryGetReply(request, priority);
		ErrorOr<Reply> reply = co_await replying;
		if (reply.present()) co_return reply.get();
		if (reply.getError().code() != error_code_request_maybe_delivered) throw reply.getError();
		request.reply = ReplyPromise<Reply>();
		Future<Void> pause = delay(reconnectInterval, TaskPriority::DefaultDelay);
		co_await pause;
		reconnectInterval = std::min(2 * reconnectInterval, FLOW_KNOBS->HOSTNAME_RECONNECT_MAX_INTERVAL);
		forgetResolution(hostname);
	}
}
