// The transport's state: construction with the well-known receivers and the loggers, peers by
// address, local addresses and the trust rule for a connection's peer.
#include "qvnrpc/transport/TransportData.h"

#include "qvnrpc/transport/TransportActors.h"

namespace {
TransportCounters::Metric unnamedCounter() {
	return makeReference<ContinuousMetric<int64_t>>(MetricNameRef(), 0);
}
} // namespace

TransportCounters::TransportCounters()
    : bytesSent(unnamedCounter()),
      countPacketsReceived(unnamedCounter()),
      countPacketsGenerated(unnamedCounter()),
      countConnEstablished(unnamedCounter()),
      countConnClosedWithError(unnamedCounter()),
      countConnClosedWithoutError(unnamedCounter()) {}

void TransportCounters::initMetrics() {
	initInt64Metric(bytesSent, "Net2.BytesSent"_sr, StringRef());
	initInt64Metric(countPacketsReceived, "Net2.CountPacketsReceived"_sr, StringRef());
	initInt64Metric(countPacketsGenerated, "Net2.CountPacketsGenerated"_sr, StringRef());
	initInt64Metric(countConnEstablished, "Net2.CountConnEstablished"_sr, StringRef());
	initInt64Metric(countConnClosedWithError, "Net2.CountConnClosedWithError"_sr, StringRef());
	initInt64Metric(countConnClosedWithoutError, "Net2.CountConnClosedWithoutError"_sr, StringRef());
}

TransportData::TransportData(uint64_t transportId, int maxWellKnownEndpoints,
                             const Optional<std::vector<AllowListEntry>>& allowList)
    : degraded(new AsyncVar<bool>(false)), endpoints(maxWellKnownEndpoints), transportId(transportId) {
	setLocalAddresses(NetworkAddressList());
	endpoints.insertWellKnown(&endpointNotFoundReceiver, wellKnownToken(WLTOKEN_ENDPOINT_NOT_FOUND),
	                          TaskPriority::DefaultEndpoint);
	endpoints.insertWellKnown(&pingReceiver, wellKnownToken(WLTOKEN_PING_PACKET), TaskPriority::ReadSocket);
	endpoints.insertWellKnown(&unauthorizedEndpointReceiver, wellKnownToken(WLTOKEN_UNAUTHORIZED_ENDPOINT),
	                          TaskPriority::ReadSocket);
	if (allowList.present()) this->allowList = allowList.get();
	pingLogger = pingLatencyLogger(this);
	connectionHistoryLogger = ::connectionHistoryLogger(this);
}

TransportData::~TransportData() {
	// Keepers run their error handling on cancellation, which still needs the transport.
	std::vector<Reference<Peer>> running;
	for (auto& [address, peer] : peers)
		running.push_back(peer);
	for (auto& peer : running)
		peer->keeperFuture.cancel();
}

Reference<Peer> TransportData::getPeer(const NetworkAddress& address) {
	auto found = peers.find(address);
	return found == peers.end() ? Reference<Peer>() : found->second;
}

Reference<Peer> TransportData::getOrOpenPeer(const NetworkAddress& address, bool startConnectionKeeper) {
	if (Reference<Peer> existing = getPeer(address)) return existing;
	Reference<Peer> peer(new Peer(this, address));
	if (startConnectionKeeper && !isLocalAddress(address)) peer->keeperFuture = connectionKeeper(peer);
	peers[address] = peer;
	if (address.isPublic()) orderedPeerAddresses.insert(address);
	return peer;
}

bool TransportData::isLocalAddress(const NetworkAddress& address) const {
	return address == localAddresses.address ||
	       (localAddresses.secondaryAddress.present() && address == localAddresses.secondaryAddress.get());
}

void TransportData::setLocalAddresses(const NetworkAddressList& addresses) {
	localAddressText = Standalone<StringRef>(StringRef(addresses.address.toString()));
	localAddresses = addresses;
}

bool TransportData::isTrusted(const IConnection& conn) const {
	if (!conn.peerIsTrusted()) return false;
	if (allowList.empty()) return true;
	const IPAddress ip = conn.getPeerAddress().ip;
	for (const AllowListEntry& entry : allowList) {
		if (entry.matches(ip)) return true;
	}
	return false;
}
