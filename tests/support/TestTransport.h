// For unit tests: makes sure the process has a transport (with its failure monitor), created once
// as a client the first time a test needs one. Messages to this process's own (default) address
// are delivered locally, so a test can run both sides of a request through the real wire forms.
#pragma once

#include "flow/net/Network.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/transport/TransportData.h"

inline void ensureTestTransport() {
	if (!g_network->getGlobal(GlobalTransport)) FlowTransport::createInstance(true, 1, 25);
}

// Hands `message` to `receiver` as the transport would for a peer at this process's own
// addresses (so replies come back here) that is trusted or not.
inline void deliverFromSelf(NetworkMessageReceiver* receiver, const Standalone<StringRef>& message, bool trusted) {
	ObjectReader reader(message.begin(), message.size(), message.arena(), _PresetVersion(currentProtocolVersion()));
	g_currentDeliveryPeerAddress = FlowTransport::transport().getLocalAddresses();
	g_currentDeliverPeerAddressTrusted = trusted;
	try {
		receiver->receive(reader);
	} catch (...) {
		g_currentDeliveryPeerAddress = NetworkAddressList();
		g_currentDeliverPeerAddressTrusted = false;
		throw;
	}
	g_currentDeliveryPeerAddress = NetworkAddressList();
	g_currentDeliverPeerAddressTrusted = false;
}
