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

// For tests that write request streams, which need an address of this process to hand out: gives
// the transport one (nothing listens there; messages to it are delivered locally). Endpoints
// registered before keep the empty address, so a test area calls this before any of its tests
// registers one.
inline void ensureTestTransportAddress() {
	ensureTestTransport();
	if (!FlowTransport::transport().getLocalAddress().isValid())
		FlowTransport::transport().setLocalAddress(NetworkAddress(IPAddress(0x7F000001), 1));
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
