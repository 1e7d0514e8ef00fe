// FlowTransport's operations: creation and the network globals it publishes, local addresses and
// listening, peer references, endpoint registration and the send path.
#include "qvnrpc/transport/FlowTransport.h"

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/PacketFrame.h"
#include "qvnrpc/transport/TokenCache.h"
#include "qvnrpc/transport/TransportActors.h"
#include "qvnrpc/transport/TransportData.h"

NetworkAddressList g_currentDeliveryPeerAddress;
bool g_currentDeliverPeerAddressTrusted = false;
Future<Void> g_currentDeliveryPeerDisconnect;

bool AllowListEntry::matches(const IPAddress& ip) const {
	if (ip.isV4() != subnetMask.isV4() || subnetAddress.isV4() != subnetMask.isV4()) return false;
	if (ip.isV4()) return (ip.toV4() & subnetMask.toV4()) == subnetAddress.toV4();
	for (size_t i = 0; i < 16; ++i) {
		if ((ip.toV6()[i] & subnetMask.toV6()[i]) != subnetAddress.toV6()[i]) return false;
	}
	return true;
}

FlowTransport::FlowTransport(uint64_t transportId, int maxWellKnownEndpoints,
                             const Optional<std::vector<AllowListEntry>>& allowList)
    : self(new TransportData(transportId, maxWellKnownEndpoints, allowList)) {
	self->multiVersionCleanup = multiVersionCleanupWorker(self);
}

FlowTransport::~FlowTransport() {
	delete self;
}

void FlowTransport::createInstance(bool isClient, uint64_t transportId, int maxWellKnownEndpoints,
                                   const Optional<std::vector<AllowListEntry>>& allowList) {
	TokenCache::createInstance();
	auto* transport = new FlowTransport(transportId, maxWellKnownEndpoints, allowList);
	g_network->setGlobal(GlobalTransport, transport);
	NetworkAddress (*localAddress)() = &FlowTransport::getGlobalLocalAddress;
	NetworkAddressList (*localAddresses)() = &FlowTransport::getGlobalLocalAddresses;
	g_network->setGlobal(GlobalLocalAddressFunction, reinterpret_cast<void*>(localAddress));
	g_network->setGlobal(GlobalLocalAddressesFunction, reinterpret_cast<void*>(localAddresses));
	g_network->setGlobal(GlobalFailureMonitor, static_cast<IFailureMonitor*>(new SimpleFailureMonitor()));
	transport->self->isClient = isClient;
	g_network->setGlobal(GlobalIsClient, &transport->self->isClient);
}

FlowTransport& FlowTransport::transport() {
	return *static_cast<FlowTransport*>(g_network->getGlobal(GlobalTransport));
}

bool FlowTransport::isClient() {
	const auto* flag = g_network ? static_cast<const bool*>(g_network->getGlobal(GlobalIsClient)) : nullptr;
	return flag && *flag;
}

NetworkAddress FlowTransport::getGlobalLocalAddress() {
	return getGlobalLocalAddresses().address;
}

NetworkAddressList FlowTransport::getGlobalLocalAddresses() {
	const auto* transport = g_network ? static_cast<FlowTransport*>(g_network->getGlobal(GlobalTransport)) : nullptr;
	return transport ? transport->getLocalAddresses() : NetworkAddressList();
}

NetworkAddress FlowTransport::getLocalAddress() const {
	return self->localAddresses.address;
}

NetworkAddressList FlowTransport::getLocalAddresses() const {
	return self->localAddresses;
}

Standalone<StringRef> FlowTransport::getLocalAddressText() const {
	return self->localAddressText;
}

void FlowTransport::setLocalAddress(const NetworkAddress& address) {
	NetworkAddressList addresses = self->localAddresses;
	addresses.address = address;
	self->setLocalAddresses(addresses);
}

Future<Void> FlowTransport::bind(NetworkAddress publicAddress, NetworkAddress listenAddress) {
	ASSERT(publicAddress.isPublic());
	NetworkAddressList addresses = self->localAddresses;
	if (addresses.address == NetworkAddress())
		addresses.address = publicAddress;
	else
		addresses.secondaryAddress = publicAddress;
	self->setLocalAddresses(addresses);
	TraceEvent("Binding").detail("PublicAddress", publicAddress).detail("ListenAddress", listenAddress);
	Future<Void> listening = listen(self, listenAddress);
	self->listeners.push_back(listening);
	return listening;
}

IncompatiblePeerMap* FlowTransport::getIncompatiblePeers() {
	for (auto it = self->incompatiblePeers.begin(); it != self->incompatiblePeers.end();) {
		if (self->multiVersionConnections.count(it->second.first))
			it = self->incompatiblePeers.erase(it);
		else
			++it;
	}
	return &self->incompatiblePeers;
}

Future<Void> FlowTransport::onIncompatiblePeersChanged() {
	return self->incompatiblePeersChanged.onTrigger();
}

bool FlowTransport::hasIncompatibleConnections() const {
	return self->numIncompatibleConnections > 0;
}

Reference<AsyncVar<bool>> FlowTransport::getDegraded() {
	return self->degraded;
}

Optional<Reference<AsyncVar<Optional<ProtocolVersion>>>>
FlowTransport::getPeerProtocolVersionVar(const NetworkAddress& address) {
	Reference<Peer> peer = self->getPeer(address);
	if (!peer) return {};
	return peer->knownProtocolVersion;
}

void FlowTransport::resetConnection(const NetworkAddress& address) {
	if (Reference<Peer> peer = self->getPeer(address)) peer->connectionResetTrigger.trigger();
}

HealthMonitor* FlowTransport::getHealthMonitor() {
	return &self->healthMonitor;
}

Reference<Peer> FlowTransport::getPeer(const NetworkAddress& address) {
	return self->getPeer(address);
}

namespace {
bool holdsPeerReference(const Endpoint& endpoint, bool isStream) {
	const NetworkAddress& address = endpoint.getPrimaryAddress();
	return isStream && address.isValid() && address.isPublic();
}
} // namespace

void FlowTransport::addPeerReference(const Endpoint& endpoint, bool isStream) {
	if (!holdsPeerReference(endpoint, isStream)) return;
	Reference<Peer> peer = self->getOrOpenPeer(endpoint.getPrimaryAddress());
	peer->endpointReferences = peer->endpointReferences == -1 ? 1 : peer->endpointReferences + 1;
}

void FlowTransport::removePeerReference(const Endpoint& endpoint, bool isStream) {
	if (!holdsPeerReference(endpoint, isStream)) return;
	Reference<Peer> peer = self->getPeer(endpoint.getPrimaryAddress());
	if (!peer) return;
	if (--peer->endpointReferences < 0) {
		TraceEvent(SevError, "InvalidPeerReferences")
		    .detail("References", peer->endpointReferences)
		    .detail("Address", endpoint.getPrimaryAddress())
		    .detail("Token", endpoint.token);
	}
	if (peer->endpointReferences == 0 && peer->reliablePackets.empty() && !peer->hasUnsentData() &&
	    peer->pendingReplies == 0 &&
	    peer->lastDataSendTime < now() - FLOW_KNOBS->CONNECTION_MONITOR_UNREFERENCED_CLOSE_DELAY) {
		peer->pingResetTrigger.trigger();
	}
}

void FlowTransport::addEndpoint(Endpoint& endpoint, NetworkMessageReceiver* receiver, TaskPriority taskID) {
	const UID random = deterministicRandom()->randomUID();
	if (receiver->isStream()) {
		endpoint.addresses = self->localAddresses;
		endpoint.token = UID(random.first() | 1, random.second());
	} else {
		endpoint.addresses = NetworkAddressList();
		endpoint.token = UID(random.first() & ~uint64_t(1), random.second());
	}
	self->endpoints.insert(receiver, endpoint.token, taskID);
}

void FlowTransport::addEndpoints(const std::vector<std::pair<FlowReceiver*, TaskPriority>>& streams) {
	self->endpoints.insertStreams(self->localAddresses, streams);
}

void FlowTransport::removeEndpoint(const Endpoint& endpoint, NetworkMessageReceiver* receiver) {
	self->endpoints.remove(endpoint.token, receiver);
}

void FlowTransport::addWellKnownEndpoint(Endpoint& endpoint, NetworkMessageReceiver* receiver, TaskPriority taskID) {
	endpoint.addresses = self->localAddresses;
	ASSERT(receiver->isStream());
	self->endpoints.insertWellKnown(receiver, endpoint.token, taskID);
}

Reference<Peer> FlowTransport::sendUnreliable(const ISerializeSource& what, const Endpoint& destination,
                                              bool openConnection) {
	const NetworkAddress& address = destination.getPrimaryAddress();
	if (self->isLocalAddress(address)) {
		sendLocal(self, what, destination);
		return {};
	}
	Reference<Peer> peer = openConnection ? self->getOrOpenPeer(address) : self->getPeer(address);
	sendPacket(self, peer, what, destination, false);
	return peer;
}

ReliablePacket* FlowTransport::sendReliable(const ISerializeSource& what, const Endpoint& destination) {
	const NetworkAddress& address = destination.getPrimaryAddress();
	if (self->isLocalAddress(address)) {
		sendLocal(self, what, destination);
		return nullptr;
	}
	return sendPacket(self, self->getOrOpenPeer(address), what, destination, true);
}

void FlowTransport::cancelReliable(ReliablePacket* packet) {
	if (packet) packet->remove();
}

void FlowTransport::initMetrics() {
	self->counters.initMetrics();
}

NetworkAddress FlowTransport::currentDeliveryPeerAddress() {
	return g_currentDeliveryPeerAddress.address;
}

bool FlowTransport::currentDeliveryPeerIsTrusted() {
	return g_currentDeliverPeerAddressTrusted;
}

Future<Void> FlowTransport::currentDeliveryPeerDisconnect() {
	return g_currentDeliveryPeerDisconnect;
}

void sendLocal(TransportData* self, const ISerializeSource& what, const Endpoint& destination) {
	ObjectWriter writer(PresetVersion(currentProtocolVersion()));
	what.serializeObjectWriter(writer);
	Standalone<StringRef> copy = writer.toStringRef();
	ASSERT(copy.size() > 0);
	const TaskPriority priority = self->endpoints.getPriority(destination.token);
	if (priority == TaskPriority::UnknownEndpoint && !isStreamToken(destination.token)) return;
	deliver(self, destination, priority, copy, currentProtocolVersion(), NetworkAddress(), true, false, Never());
}

ReliablePacket* sendPacket(TransportData* self, Reference<Peer> peer, const ISerializeSource& what,
                           const Endpoint& destination, bool reliable) {
	self->counters.countPacketsGenerated->add(1);
	const NetworkAddress& address = destination.getPrimaryAddress();
	const bool isPing = destination.token == wellKnownToken(WLTOKEN_PING_PACKET);
	// Can't send to a private address without a compatible open connection; an incompatible
	// peer is only ever pinged.
	if (!peer || (peer->outgoingIdle && !address.isPublic()) || (!peer->compatible && !isPing)) return nullptr;

	const bool queueWasEmpty = !peer->hasUnsentData();
	FramedPacket framed = writeFrame(peer->unsentQueue, destination.token, what, address.isTLS(), reliable,
	                                 currentProtocolVersion(), address);
	peer->enqueue(framed.lastBuffer, framed.reliable, queueWasEmpty);
	if (!isPing) peer->lastDataSendTime = now();
	return framed.reliable;
}
