// The transport's own well-known receivers: reports of tokens a peer could not deliver to, or
// refused us, go to the failure monitor; pings are answered at once.
#include "qvnrpc/transport/WellKnownReceivers.h"

#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/PingRequest.h"

namespace {
// The token a peer reports, at the address of that peer.
Endpoint reportedEndpoint(ObjectReader& reader) {
	UID token;
	reader.deserialize(token);
	return Endpoint(token);
}
} // namespace

void EndpointNotFoundReceiver::receive(ObjectReader& reader) {
	IFailureMonitor::failureMonitor().reportEndpointNotFound(reportedEndpoint(reader));
}

void UnauthorizedEndpointReceiver::receive(ObjectReader& reader) {
	IFailureMonitor::failureMonitor().reportUnauthorizedEndpoint(reportedEndpoint(reader));
}

void PingReceiver::receive(ObjectReader& reader) {
	PingRequest request;
	reader.deserialize(request);
	request.reply.send(Void());
}

PeerRequirement PingReceiver::peerProtocolRequirement() const {
	return PeerRequirement{PeerRequirement::MinimumVersion, pingMinimumVersion};
}
