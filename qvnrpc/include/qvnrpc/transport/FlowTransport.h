// FlowTransport: the process's message transport (network global GlobalTransport). It owns the
// endpoint table, one Peer per remote address and the send path: messages for this process are
// delivered locally, others are framed into their peer's outgoing buffers. Created once, before
// any endpoint is registered, by createInstance. Network thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/actor/AsyncVar.h"
#include "flow/actor/Future.h"
#include "flow/net/Net2Packet.h"
#include "flow/net/Network.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/tls/PKey.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/Reference.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/transport/Peer.h"
#include "qvnrpc/rpc/SerializeSource.h"

struct TransportData;
class HealthMonitor;

// One subnet whose peers may be trusted.
struct AllowListEntry {
	IPAddress subnetAddress;
	IPAddress subnetMask;

	// Same family as the mask and (ip AND mask) == subnetAddress.
	bool matches(const IPAddress& ip) const;
};

// Connection ids (and first-seen times) of peers that sent an incompatible connect packet.
using IncompatiblePeerMap = std::map<NetworkAddress, std::pair<uint64_t, double>>;

class FlowTransport : NonCopyable {
public:
	FlowTransport(uint64_t transportId, int maxWellKnownEndpoints,
	              const Optional<std::vector<AllowListEntry>>& allowList);
	~FlowTransport();

	// Creates the token cache, the transport and the failure monitor and publishes them as
	// network globals, with the local-address functions and the is-client flag.
	static void createInstance(bool isClient, uint64_t transportId, int maxWellKnownEndpoints,
	                           const Optional<std::vector<AllowListEntry>>& allowList = {});
	static FlowTransport& transport();
	static bool isClient();
	// The process's addresses, or defaults when no transport exists.
	static NetworkAddress getGlobalLocalAddress();
	static NetworkAddressList getGlobalLocalAddresses();

	NetworkAddress getLocalAddress() const;
	NetworkAddressList getLocalAddresses() const;
	Standalone<StringRef> getLocalAddressText() const;
	void setLocalAddress(const NetworkAddress& address);

	// Listens on listenAddress; the first public address bound becomes the primary address,
	// the next the secondary one.
	Future<Void> bind(NetworkAddress publicAddress, NetworkAddress listenAddress);

	IncompatiblePeerMap* getIncompatiblePeers();
	Future<Void> onIncompatiblePeersChanged();
	bool hasIncompatibleConnections() const;
	Reference<AsyncVar<bool>> getDegraded();
	// Empty when no peer exists for the address; never creates one.
	Optional<Reference<AsyncVar<Optional<ProtocolVersion>>>> getPeerProtocolVersionVar(const NetworkAddress& address);
	// Ends the current connection to the address, if there is one.
	void resetConnection(const NetworkAddress& address);
	HealthMonitor* getHealthMonitor();
	Reference<Peer> getPeer(const NetworkAddress& address);

	// Stream endpoints of other processes held here keep their peer's connection wanted.
	void addPeerReference(const Endpoint& endpoint, bool isStream);
	void removePeerReference(const Endpoint& endpoint, bool isStream);

	// Gives `endpoint` a fresh token, a slot and its addresses.
	void addEndpoint(Endpoint& endpoint, NetworkMessageReceiver* receiver, TaskPriority taskID);
	// The request streams of one interface, in adjacent slots; never empty.
	void addEndpoints(const std::vector<std::pair<FlowReceiver*, TaskPriority>>& streams);
	void removeEndpoint(const Endpoint& endpoint, NetworkMessageReceiver* receiver);
	// A stream receiver under the well-known token already in `endpoint`.
	void addWellKnownEndpoint(Endpoint& endpoint, NetworkMessageReceiver* receiver, TaskPriority taskID);

	// Sends once. The peer used, or none when the destination is this process or no peer was
	// found (openConnection false). A message above PACKET_LIMIT is refused with
	// serialization_failed.
	Reference<Peer> sendUnreliable(const ISerializeSource& what, const Endpoint& destination, bool openConnection);
	// Sent again on every new connection until cancelled; none when delivered locally or refused.
	ReliablePacket* sendReliable(const ISerializeSource& what, const Endpoint& destination);
	// Accepts none; each packet is cancelled at most once.
	void cancelReliable(ReliablePacket* packet);

	// Names the transport counters as metrics.
	void initMetrics();

	// The public keys against which authorization tokens are verified, by key name.
	Optional<PublicKey> getPublicKeyByName(StringRef name) const;
	void addPublicKey(const Standalone<StringRef>& name, const PublicKey& key);
	void removePublicKey(StringRef name);
	void removeAllPublicKeys();
	// Replaces the set by the file's JSON Web Key Set now; errors are thrown.
	void loadPublicKeyFile(const std::string& path);
	// Reloads the file whenever it changes; replaces an earlier watcher.
	void watchPublicKeyFile(const std::string& path);

	// The message being delivered: its sender, whether that sender is trusted, and a future that
	// fires when its connection goes away. Defaults outside a delivery.
	static NetworkAddress currentDeliveryPeerAddress();
	static bool currentDeliveryPeerIsTrusted();
	static Future<Void> currentDeliveryPeerDisconnect();

	TransportData& state() { return *self; }

private:
	TransportData* self;
};
