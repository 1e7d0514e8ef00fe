// Watching connections: the monitor pings each open connection and fails it when a ping goes
// unanswered while nothing at all arrives, or closes it when nobody needs it; the delayed health
// update records an address available once it stops closing connections; the ping-latency
// logger reports each public peer's latencies in turn.
#include <algorithm>

#include "flow/actor/Choose.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "flow/actor/Jitter.h"
#include "qvnrpc/transport/PingRequest.h"
#include "qvnrpc/transport/TransportActors.h"
#include "qvnrpc/transport/TransportData.h"
#include "qvnrpc/transport/WellKnownReceivers.h"

namespace {

// Only a server watches a private peer's incoming traffic before pinging it.
Future<Void> waitForIncomingIdle(Reference<Peer> peer) {
	double lastTrafficTime = now();
	int64_t lastSeenReceivedBytes = peer->receivedBytes;
	const double idleTimeout =
	    FLOW_KNOBS->CONNECTION_MONITOR_IDLE_TIMEOUT * FLOW_KNOBS->CONNECTION_MONITOR_INCOMING_IDLE_MULTIPLIER;
	while (true) {
		co_await delay(FLOW_KNOBS->CONNECTION_MONITOR_LOOP_TIME, TaskPriority::ReadSocket);
		if (peer->receivedBytes > lastSeenReceivedBytes) {
			lastTrafficTime = now();
			lastSeenReceivedBytes = peer->receivedBytes;
		} else if (lastTrafficTime < now() - idleTimeout) {
			co_return Void();
		}
	}
}

void checkConnectionNeeded(const Peer& peer) {
	if (!peer.reliablePackets.empty() || peer.hasUnsentData() || peer.pendingReplies != 0) return;
	if (peer.endpointReferences == 0 &&
	    peer.lastDataSendTime < now() - FLOW_KNOBS->CONNECTION_MONITOR_UNREFERENCED_CLOSE_DELAY)
		throw connection_unreferenced();
	const double idleSince = now() - FLOW_KNOBS->CONNECTION_MONITOR_IDLE_TIMEOUT;
	if (FlowTransport::isClient() && peer.compatible && peer.destination.isPublic() &&
	    peer.lastConnectAttemptTime < idleSince && peer.lastDataSendTime < idleSince)
		throw connection_idle();
}

} // namespace

Future<Void> connectionMonitor(Reference<Peer> peer) {
	const Endpoint pingEndpoint(NetworkAddressList{peer->destination, {}}, wellKnownToken(WLTOKEN_PING_PACKET));
	while (true) {
		if (!FlowTransport::isClient() && !peer->destination.isPublic() && peer->compatible)
			co_await waitForIncomingIdle(peer);

		co_await delay(0, TaskPriority::ReadSocket);
		checkConnectionNeeded(*peer);

		co_await delay(jittered(FLOW_KNOBS->CONNECTION_MONITOR_LOOP_TIME), TaskPriority::ReadSocket);

		PingRequest ping;
		ping.reply.setPeerProtocolRequirement(PeerRequirement{PeerRequirement::MinimumVersion, pingMinimumVersion});
		FlowTransport::transport().sendUnreliable(SerializeSource<PingRequest>(ping), pingEndpoint, true);
		const Future<Void> answer = ping.reply.getFuture();
		int64_t bytesAtPing = peer->receivedBytes;
		int timeoutsThisPing = 0;
		const double pingStartTime = now();

		while (true) {
			auto woke = co_await choose(delay(FLOW_KNOBS->CONNECTION_MONITOR_TIMEOUT), answer,
			                            peer->pingResetTrigger.onTrigger());
			if (woke.index() == 1) {
				if (peer->destination.isPublic()) peer->pingLatencySketch.addSample(now() - pingStartTime);
				break;
			}
			if (woke.index() == 2) break;

			++peer->pingTimeouts;
			if (peer->receivedBytes == bytesAtPing) {
				// Not one byte since the ping: the connection is gone.
				if (peer->destination.isPublic()) peer->pingLatencySketch.addSample(now() - pingStartTime);
				TraceEvent("ConnectionTimeout").suppressRepeatsFor(1.0).detail("WithAddr", peer->destination);
				throw connection_failed();
			}
			if (timeoutsThisPing > 1) {
				TraceEvent(SevWarnAlways, "ConnectionSlowPing")
				    .suppressRepeatsFor(1.0)
				    .detail("WithAddr", peer->destination)
				    .detail("Timeouts", timeoutsThisPing);
			}
			bytesAtPing = peer->receivedBytes;
			++timeoutsThisPing;
		}
	}
}

Future<Void> delayedHealthUpdate(NetworkAddress address, bool* markedFailedForClosures) {
	const double startTime = now();
	HealthMonitor& health = *FlowTransport::transport().getHealthMonitor();
	while (FLOW_KNOBS->HEALTH_MONITOR_MARK_FAILED_UNSTABLE_CONNECTIONS && health.hasTooManyClosedConnections(address) &&
	       address.isPublic()) {
		co_await delay(jittered(FLOW_KNOBS->MAX_RECONNECTION_TIME * 2.0));
	}
	if (*markedFailedForClosures) {
		TraceEvent("TooManyConnectionsClosedMarkAvailable")
		    .detail("Dest", address)
		    .detail("StartTime", startTime)
		    .detail("TimeElapsed", now() - startTime)
		    .detail("ClosedCount", health.closedConnectionCount(address));
		*markedFailedForClosures = false;
	}
	IFailureMonitor::failureMonitor().setAddressStatus(address, FailureStatus::available());
	co_return Void();
}

namespace {

void reportPingLatency(Peer& peer, const NetworkAddress& address) {
	const DDSketch& ping = peer.pingLatencySketch;
	const DDSketch& connect = peer.connectLatencySketch;
	TraceEvent("PingLatency")
	    .detail("Elapsed", now() - peer.lastStatsTime)
	    .detail("PeerAddr", address)
	    .detail("PeerAddress", address)
	    .detail("MinLatency", ping.min())
	    .detail("MaxLatency", ping.max())
	    .detail("MeanLatency", ping.average())
	    .detail("MedianLatency", ping.quantile(0.5))
	    .detail("P90Latency", ping.quantile(0.9))
	    .detail("Count", ping.getPopulationSize())
	    .detail("BytesReceived", peer.receivedBytes - peer.lastStatsReceivedBytes)
	    .detail("BytesSent", peer.sentBytes - peer.lastStatsSentBytes)
	    .detail("TimeoutCount", peer.pingTimeouts)
	    .detail("ConnectOutgoingCount", peer.outgoingConnectCount)
	    .detail("ConnectIncomingCount", peer.incomingConnectCount)
	    .detail("ConnectFailedCount", peer.failedConnectCount)
	    .detail("ConnectMinLatency", connect.min())
	    .detail("ConnectMaxLatency", connect.max())
	    .detail("ConnectMeanLatency", connect.average())
	    .detail("ConnectMedianLatency", connect.quantile(0.5))
	    .detail("ConnectP90Latency", connect.quantile(0.9));
	peer.lastStatsTime = now();
	peer.outgoingConnectCount = 0;
	peer.incomingConnectCount = 0;
	peer.failedConnectCount = 0;
	peer.pingLatencySketch.resetAll();
	peer.connectLatencySketch.resetAll();
	peer.lastStatsReceivedBytes = peer.receivedBytes;
	peer.lastStatsSentBytes = peer.sentBytes;
	peer.pingTimeouts = 0;
}

} // namespace

Future<Void> pingLatencyLogger(TransportData* self) {
	NetworkAddress lastAddress;
	while (true) {
		if (self->orderedPeerAddresses.empty()) {
			co_await delay(FLOW_KNOBS->PING_LOGGING_INTERVAL);
			continue;
		}
		auto next = self->orderedPeerAddresses.upper_bound(lastAddress);
		if (next == self->orderedPeerAddresses.end()) next = self->orderedPeerAddresses.begin();
		const bool firstOfSet = next == self->orderedPeerAddresses.begin();
		lastAddress = *next;

		Reference<Peer> peer = self->getPeer(lastAddress);
		if (!peer) {
			TraceEvent(SevWarnAlways, "MissingNetworkAddress")
			    .suppressRepeatsFor(10.0)
			    .detail("PeerAddr", lastAddress)
			    .detail("PeerAddress", lastAddress);
		} else {
			if (peer->lastStatsTime <= 0) peer->lastStatsTime = peer->lastConnectAttemptTime;
			if (peer->pingLatencySketch.getPopulationSize() >= 10 || peer->failedConnectCount > 0 ||
			    peer->pingTimeouts > 0) {
				reportPingLatency(*peer, lastAddress);
				co_await delay(FLOW_KNOBS->PING_LOGGING_INTERVAL);
				continue;
			}
		}
		if (firstOfSet) co_await delay(FLOW_KNOBS->PING_LOGGING_INTERVAL);
	}
}
