// Peer: the transport's state for one remote process, named by its canonical address: the bytes
// waiting to be written, the packets kept for resending, the one connection in use with the
// keeper that opens and watches it, and the counters and latency sketches the ping logger
// reports. Network thread only.
#pragma once

#include <cstdint>

#include "flow/actor/AsyncVar.h"
#include "flow/actor/Future.h"
#include "flow/net/IConnection.h"
#include "flow/net/Net2Packet.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/Reference.h"
#include "qvnrpc/metrics/DDSketch.h"

struct TransportData;

struct Peer : NonCopyable, ThreadUnsafeReferenceCounted<Peer> {
	TransportData* transport;
	NetworkAddress destination;
	UnsentPacketQueue unsentQueue;
	ReliablePacketList reliablePackets;
	AsyncTrigger sendTrigger;
	Future<Void> keeperFuture;
	AsyncTrigger pingResetTrigger;
	AsyncTrigger connectionResetTrigger;
	bool compatible = true;
	bool connectionActive = false;
	bool outgoingIdle = true;
	double lastConnectAttemptTime = 0;
	double reconnectDelay;
	// -1 until a stream endpoint of this address is first held.
	int32_t endpointReferences = -1;
	int64_t receivedBytes = 0;
	int64_t sentBytes = 0;
	double lastDataSendTime;
	// Requests whose replies are awaited through this peer; while above 0 the peer is kept.
	int32_t pendingReplies = 0;
	DDSketch pingLatencySketch;
	double lastStatsTime = 0;
	int64_t lastStatsReceivedBytes = 0;
	int64_t lastStatsSentBytes = 0;
	int32_t pingTimeouts = 0;
	Reference<AsyncVar<Optional<ProtocolVersion>>> knownProtocolVersion;
	int32_t outgoingConnectCount = 0;
	int32_t incomingConnectCount = 0;
	int32_t failedConnectCount = 0;
	DDSketch connectLatencySketch;
	// Fired and replaced each time a connection of the peer ends.
	Promise<Void> disconnectPromise;

	// Records the address available in the failure monitor.
	Peer(TransportData* transport, NetworkAddress destination);

	// Hands a framed packet to the peer: `writeBuffer` becomes the queue's last buffer.
	void enqueue(PacketBuffer* writeBuffer, ReliablePacket* reliable, bool queueWasEmpty);
	// Puts this side's connect packet in front of everything queued.
	void prependConnectPacket();
	// Keeps only the packets kept for resending, in order.
	void dropUnreliablePackets();
	// An accepted connection whose connect packet names this peer: either it replaces the
	// peer's connection or it is closed. Throws address_in_use for a private peer that is
	// connecting itself.
	static void onIncomingConnection(Reference<Peer> self, Reference<IConnection> conn, Future<Void> reader);

	// Bytes queued and not yet written.
	bool hasUnsentData() const;
};

// Drives the peer's connection for as long as anything refers to the peer; a given connection
// and reader are those of an accepted connection.
Future<Void> connectionKeeper(Reference<Peer> peer, Reference<IConnection> conn = Reference<IConnection>(),
                              Future<Void> reader = Void());
