// What the load balancers read from a reply besides its payload. A storage read reply leads with
// `penalty` (the server's load penalty, 1.0 neutral) and `error` (an error answered in place of
// data); a read-version reply carries `proxyBusyness`, the proxy's busy figure. A reply type takes
// part by having those members; every other type has neither part.
#pragma once

#include <concepts>
#include <cstdint>

#include "flow/actor/Error.h"
#include "flow/util/Optional.h"

struct LoadBalanceReplyPart {
	double penalty = 1.0;
	Optional<Error> error;
};

template <class Reply>
Optional<LoadBalanceReplyPart> replyLoadBalancePart(const Reply& reply) {
	if constexpr (requires {
		              { reply.penalty } -> std::convertible_to<double>;
		              reply.error.present();
	              })
		return LoadBalanceReplyPart{reply.penalty, reply.error};
	else
		return Optional<LoadBalanceReplyPart>();
}

template <class Reply>
Optional<int32_t> replyBusyPart(const Reply& reply) {
	if constexpr (requires { int32_t(reply.proxyBusyness); })
		return int32_t(reply.proxyBusyness);
	else
		return Optional<int32_t>();
}
