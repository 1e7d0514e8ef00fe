// Endpoints built from delivered tokens, the choice of an endpoint's primary address, and the
// registration and release that every FlowReceiver goes through.
#include "qvnrpc/transport/Endpoint.h"

#include "flow/actor/Assert.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/transport/TransportData.h"

Endpoint::Endpoint(UID token) : addresses(g_currentDeliveryPeerAddress), token(token) {
	choosePrimaryAddress();
}

void Endpoint::choosePrimaryAddress() {
	if (!addresses.secondaryAddress.present()) return;
	const NetworkAddressList local = FlowTransport::getGlobalLocalAddresses();
	const bool swap = local.secondaryAddress.present() ? !addresses.address.isTLS()
	                                                   : addresses.address.isTLS() != local.address.isTLS();
	if (swap) std::swap(addresses.address, addresses.secondaryAddress.get());
}

bool Endpoint::secondaryLess(const Endpoint& other) const {
	const auto& mine = addresses.secondaryAddress;
	const auto& theirs = other.addresses.secondaryAddress;
	if (mine.present() != theirs.present()) return !mine.present();
	return mine.present() && mine.get() < theirs.get();
}

bool PeerRequirement::isMetBy(ProtocolVersion peer) const {
	if (kind == ExactVersion) return peer.plainVersion() == version.plainVersion();
	return peer.plainVersion() >= version.plainVersion();
}

PeerRequirement NetworkMessageReceiver::peerProtocolRequirement() const {
	return PeerRequirement{PeerRequirement::ExactVersion, currentProtocolVersion()};
}

FlowReceiver::FlowReceiver(const Endpoint& remoteEndpoint, bool stream) : endpoint(remoteEndpoint), m_isStream(stream) {
	FlowTransport::transport().addPeerReference(endpoint, m_isStream);
}

FlowReceiver::~FlowReceiver() {
	if (m_isLocalEndpoint)
		FlowTransport::transport().removeEndpoint(endpoint, this);
	else if (endpoint.isValid())
		FlowTransport::transport().removePeerReference(endpoint, m_isStream);
}

PeerRequirement FlowReceiver::peerProtocolRequirement() const {
	return requirement.present() ? requirement.get() : NetworkMessageReceiver::peerProtocolRequirement();
}

void FlowReceiver::setRemoteEndpoint(const Endpoint& remoteEndpoint, bool stream) {
	ASSERT(!m_isLocalEndpoint);
	ASSERT(!endpoint.isValid());
	endpoint = remoteEndpoint;
	m_isStream = stream;
	FlowTransport::transport().addPeerReference(endpoint, m_isStream);
}

const Endpoint& FlowReceiver::getEndpoint(TaskPriority taskID) {
	ASSERT(taskID != TaskPriority::UnknownEndpoint);
	if (!endpoint.isValid()) {
		m_isLocalEndpoint = true;
		FlowTransport::transport().addEndpoint(endpoint, this, taskID);
	}
	return endpoint;
}

void FlowReceiver::makeWellKnownEndpoint(UID token, TaskPriority taskID) {
	ASSERT(!endpoint.isValid());
	m_isLocalEndpoint = true;
	endpoint.token = token;
	FlowTransport::transport().addWellKnownEndpoint(endpoint, this, taskID);
}
