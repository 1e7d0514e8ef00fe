// TransportData: the state behind FlowTransport: local addresses, the endpoint table with the
// well-known receivers, the peers by address, the incompatible-peer tables, the public keys and
// the transport counters; plus the process-wide context of the message being delivered. Network
// thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flow/actor/AsyncVar.h"
#include "flow/metrics/ContinuousMetric.h"
#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Reference.h"
#include "flow/memory/Standalone.h"
#include "qvnrpc/transport/EndpointTable.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/rpc/HealthMonitor.h"
#include "qvnrpc/rpc/NetworkAddressHash.h"
#include "qvnrpc/transport/Peer.h"
#include "qvnrpc/rpc/PublicKeySet.h"
#include "qvnrpc/transport/WellKnownReceivers.h"

// The counters every transport keeps, as time-series metrics: unnamed until initMetrics names
// them "Net2.<Name>".
struct TransportCounters {
	using Metric = Reference<ContinuousMetric<int64_t>>;

	TransportCounters();
	void initMetrics();

	Metric bytesSent;
	Metric countPacketsReceived;
	Metric countPacketsGenerated;
	Metric countConnEstablished;
	Metric countConnClosedWithError;
	Metric countConnClosedWithoutError;
};

// One record of an accepted connection, kept while connection logging is on.
struct ConnectionHistoryEntry {
	int64_t time = 0;
	NetworkAddress address;
	bool failed = false;
};

struct TransportData : NonCopyable {
	TransportData(uint64_t transportId, int maxWellKnownEndpoints,
	              const Optional<std::vector<AllowListEntry>>& allowList);
	~TransportData();

	Reference<Peer> getPeer(const NetworkAddress& address);
	Reference<Peer> getOrOpenPeer(const NetworkAddress& address, bool startConnectionKeeper = true);
	bool isLocalAddress(const NetworkAddress& address) const;
	void setLocalAddresses(const NetworkAddressList& addresses);
	// Whether a connection's peer may reach private receivers: the connection's own verdict,
	// limited to the allow list when there is one.
	bool isTrusted(const IConnection& conn) const;

	NetworkAddressList localAddresses;
	Standalone<StringRef> localAddressText;
	std::vector<Future<Void>> listeners;
	std::unordered_map<NetworkAddress, Reference<Peer>, NetworkAddressHash> peers;
	// Start and last time of the current burst of closed connections per address.
	std::unordered_map<NetworkAddress, std::pair<double, double>, NetworkAddressHash> closedPeerTimes;
	HealthMonitor healthMonitor;
	std::set<NetworkAddress> orderedPeerAddresses;
	Reference<AsyncVar<bool>> degraded;
	EndpointTable endpoints;
	EndpointNotFoundReceiver endpointNotFoundReceiver;
	PingReceiver pingReceiver;
	UnauthorizedEndpointReceiver unauthorizedEndpointReceiver;
	TransportCounters counters;
	IncompatiblePeerMap incompatiblePeers;
	AsyncTrigger incompatiblePeersChanged;
	uint32_t numIncompatibleConnections = 0;
	// Connection id -> expiry time.
	std::map<uint64_t, double> multiVersionConnections;
	double lastIncompatibleMessage = 0;
	uint64_t transportId;
	std::vector<AllowListEntry> allowList;
	bool isClient = false;
	Future<Void> multiVersionCleanup;
	Future<Void> pingLogger;
	PublicKeySet publicKeys;
	std::deque<ConnectionHistoryEntry> connectionHistory;
	Future<Void> connectionHistoryLogger;
};

// The context of the message being delivered; defaults between deliveries.
extern NetworkAddressList g_currentDeliveryPeerAddress;
extern bool g_currentDeliverPeerAddressTrusted;
extern Future<Void> g_currentDeliveryPeerDisconnect;
