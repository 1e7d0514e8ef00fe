// The handshake failure memory and its refusal wait.
#include "flow/tls/TLSHandshakeThrottle.h"

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

Future<Void> refuse(HandshakeDirection direction, std::string peerText) {
	TraceEvent(direction == HandshakeDirection::Outgoing ? "TLSOutgoingConnectionThrottlingWarning"
	                                                     : "TLSIncomingConnectionThrottlingWarning")
	    .suppressRepeatsFor(1.0)
	    .detail("PeerIP", peerText);
	co_await delay(FLOW_KNOBS->CONNECTION_MONITOR_TIMEOUT);
	throw connection_failed();
}

} // namespace

Future<Void> TLSHandshakeThrottle::check(const Key& key, HandshakeDirection direction, const std::string& peerText) {
	double time = now();
	auto entry = table.find(key);
	if (entry == table.end()) return Void();
	if (time >= entry->second.expiry) {
		table.erase(entry);
		return Void();
	}
	int attempts = direction == HandshakeDirection::Outgoing ? FLOW_KNOBS->TLS_CLIENT_CONNECTION_THROTTLE_ATTEMPTS
	                                                         : FLOW_KNOBS->TLS_SERVER_CONNECTION_THROTTLE_ATTEMPTS;
	if (entry->second.failures < attempts) return Void();
	return refuse(direction, peerText);
}

void TLSHandshakeThrottle::recordFailure(const Key& key, HandshakeDirection direction) {
	auto [entry, inserted] = table.try_emplace(key);
	if (!inserted) {
		++entry->second.failures;
		return;
	}
	entry->second.expiry =
	    now() + (direction == HandshakeDirection::Outgoing ? FLOW_KNOBS->TLS_CLIENT_CONNECTION_THROTTLE_TIMEOUT
	                                                       : FLOW_KNOBS->TLS_SERVER_CONNECTION_THROTTLE_TIMEOUT);
}

int TLSHandshakeThrottle::failureCount(const Key& key) const {
	auto entry = table.find(key);
	return entry == table.end() ? -1 : entry->second.failures;
}

} // namespace N2
