// A peer's queues and the actors that drive its connection: the keeper, which connects with a
// growing spacing between quick failures, runs writer, reader and monitor, and decides after each
// failure whether to report the address failed, retry or give the peer up; and the writer, which
// drains the unsent queue in coalesced rounds.
#include "qvnrpc/transport/Peer.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/Choose.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/INetworkConnections.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/ConnectPacket.h"
#include "qvnrpc/transport/ConnectionPolicy.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "flow/actor/Jitter.h"
#include "qvnrpc/transport/TransportActors.h"
#include "qvnrpc/transport/TransportData.h"

namespace {
double sketchAccuracy(const NetworkAddress& destination) {
	return destination.isPublic() ? FLOW_KNOBS->PING_SKETCH_ACCURACY : 0.1;
}
} // namespace

Peer::Peer(TransportData* transport, NetworkAddress destination)
    : transport(transport),
      destination(destination),
      reconnectDelay(FLOW_KNOBS->INITIAL_RECONNECTION_TIME),
      lastDataSendTime(now()),
      pingLatencySketch(sketchAccuracy(destination)),
      knownProtocolVersion(new AsyncVar<Optional<ProtocolVersion>>()),
      connectLatencySketch(sketchAccuracy(destination)) {
	IFailureMonitor::failureMonitor().setAddressStatus(destination, FailureStatus::available());
}

bool Peer::hasUnsentData() const {
	const PacketBuffer* first = unsentQueue.unsent_first;
	return first && (first->bytes_sent < first->bytes_written || first->next);
}

void Peer::enqueue(PacketBuffer* writeBuffer, ReliablePacket* reliable, bool queueWasEmpty) {
	unsentQueue.unsent_last = writeBuffer;
	if (reliable) reliablePackets.insert(reliable);
	if (queueWasEmpty) sendTrigger.trigger();
}

void Peer::prependConnectPacket() {
	const auto bytes =
	    ConnectPacket::make(transport->localAddresses, destination, transport->transportId, currentProtocolVersion())
	        .toBytes();
	PacketBuffer* buffer = PacketBuffer::create();
	std::memcpy(buffer->data(), bytes.data(), bytes.size());
	buffer->bytes_written = int32_t(bytes.size());
	buffer->next = unsentQueue.unsent_first;
	unsentQueue.unsent_first = buffer;
	if (!unsentQueue.unsent_last) unsentQueue.unsent_last = buffer;
}

void Peer::dropUnreliablePackets() {
	unsentQueue.discardAll();
	if (!reliablePackets.empty())
		unsentQueue.unsent_last = reliablePackets.compact(unsentQueue.getWriteBuffer(), nullptr);
}

void Peer::onIncomingConnection(Reference<Peer> self, Reference<IConnection> conn, Future<Void> reader) {
	++self->incomingConnectCount;
	if (!self->destination.isPublic() && !self->outgoingIdle) throw address_in_use();

	const NetworkAddressList& local = self->transport->localAddresses;
	NetworkAddress comparable = local.address;
	if (local.secondaryAddress.present() && local.secondaryAddress.get().isTLS() == self->destination.isTLS())
		comparable = local.secondaryAddress.get();

	// When both sides dial at once, the larger address keeps its own connection.
	const bool replace =
	    !self->destination.isPublic() || self->outgoingIdle || comparable < self->destination ||
	    (self->lastConnectAttemptTime > 1.0 && now() - self->lastConnectAttemptTime > FLOW_KNOBS->ALWAYS_ACCEPT_DELAY);
	if (replace) {
		TraceEvent("IncomingConnection", conn->getDebugID())
		    .suppressRepeatsFor(1.0)
		    .detail("FromAddr", conn->getPeerAddress())
		    .detail("CanonicalAddr", self->destination)
		    .detail("IsPublic", self->destination.isPublic())
		    .detail("Trusted", self->transport->isTrusted(*conn));
		self->keeperFuture.cancel();
		self->prependConnectPacket();
		self->keeperFuture = connectionKeeper(self, conn, reader);
	} else {
		TraceEvent("RedundantConnection", conn->getDebugID())
		    .suppressRepeatsFor(1.0)
		    .detail("FromAddr", conn->getPeerAddress().toString())
		    .detail("CanonicalAddr", self->destination)
		    .detail("LocalAddr", comparable);
		reader.cancel();
		conn->close();
	}
}

namespace {

Future<Void> connectionWriter(Reference<Peer> self, Reference<IConnection> conn) {
	double lastWriteStart = now();
	while (true) {
		// Packets queued during the pause go out in the same round.
		co_await delay(jittered(std::max(FLOW_KNOBS->MIN_COALESCE_DELAY,
		                                 FLOW_KNOBS->MAX_COALESCE_DELAY - (now() - lastWriteStart))),
		               TaskPriority::WriteSocket);
		while (self->hasUnsentData()) {
			lastWriteStart = now();
			const int sent = conn->write(self->unsentQueue.getUnsent(), FLOW_KNOBS->MAX_PACKET_SEND_BYTES);
			if (sent > 0) {
				self->sentBytes += sent;
				self->transport->counters.bytesSent->add(sent);
				self->unsentQueue.sent(sent);
			}
			if (!self->hasUnsentData()) break;
			// A write that took the whole limit was stopped by the limit, not by a full socket.
			if (sent < FLOW_KNOBS->MAX_PACKET_SEND_BYTES) {
				CODE_PROBE(
				    true,
				    "We didn't write everything, so apparently the write buffer is full.  Wait for it to be nonfull");
				co_await conn->onWritable();
			}
			co_await yield(TaskPriority::WriteSocket);
		}
		while (!self->hasUnsentData())
			co_await self->sendTrigger.onTrigger();
	}
}

UID traceId(const Reference<IConnection>& conn) {
	return conn ? conn->getDebugID() : UID();
}

// The outgoing connection of a keeper's connect phase, with the connect limited in time.
Future<Reference<IConnection>> connectWithin(NetworkAddress destination, double timeout) {
	auto outcome = co_await choose(g_networkConnections->connect(destination), delay(timeout));
	if (outcome.index() == 1) throw connection_failed();
	co_return std::get<0>(outcome);
}

} // namespace

Future<Void> connectionKeeper(Reference<Peer> self, Reference<IConnection> conn, Future<Void> reader) {
	TransportData* transport = self->transport;
	TraceEvent(SevDebug, "ConnectionKeeper", traceId(conn))
	    .detail("PeerAddr", self->destination)
	    .detail("PeerAddress", self->destination)
	    .detail("ConnSet", bool(conn));
	ASSERT(!g_network->isSimulated() || !(self->destination == transport->localAddresses.address));

	Future<Void> healthUpdate;
	Optional<double> firstConnectFailureTime;
	bool retryPending = false;
	bool markedFailedForClosures = false;
	IFailureMonitor& failureMonitor = IFailureMonitor::failureMonitor();

	while (true) {
		Optional<Error> failure;
		healthUpdate = Future<Void>();
		try {
			if (conn) {
				self->outgoingIdle = false;
				self->lastConnectAttemptTime = now();
			} else {
				self->outgoingIdle = true;
				// A private address is never dialled: its process has to connect again, which
				// replaces this keeper.
				if (!self->destination.isPublic()) co_await Future<Void>(Never());
				bool retryNow = false;
				while (!self->hasUnsentData() && !retryNow) {
					Future<Void> retry = Never();
					if (retryPending) {
						retry = delay(failureMonitor.addressState(self->destination).isFailed()
						                  ? FLOW_KNOBS->SERVER_REQUEST_INTERVAL
						                  : double(FLOW_KNOBS->FAILURE_DETECTION_DELAY));
					}
					auto woke = co_await choose(self->sendTrigger.onTrigger(), retry);
					retryNow = woke.index() == 1;
				}

				self->outgoingIdle = false;
				co_await delay(jittered(std::max(0.0, self->lastConnectAttemptTime + self->reconnectDelay - now())));
				self->lastConnectAttemptTime = now();
				TraceEvent("ConnectingTo")
				    .suppressRepeatsFor(1.0)
				    .detail("PeerAddr", self->destination)
				    .detail("PeerAddress", self->destination)
				    .detail("PeerReferences", self->endpointReferences)
				    .detail("FailureStatus", failureMonitor.addressState(self->destination));
				++self->outgoingConnectCount;

				bool closedAfterHealthUpdate = false;
				try {
					conn = co_await connectWithin(self->destination, FLOW_KNOBS->CONNECTION_MONITOR_TIMEOUT);
					co_await conn->connectHandshake();
					self->connectLatencySketch.addSample(now() - self->lastConnectAttemptTime);
					if (FlowTransport::isClient())
						failureMonitor.setAddressStatus(self->destination, FailureStatus::available());
					if (!self->hasUnsentData()) {
						// A retry with nothing to send: keep it only until the address is healthy.
						healthUpdate = delayedHealthUpdate(self->destination, &markedFailedForClosures);
						auto first = co_await choose(healthUpdate, self->sendTrigger.onTrigger());
						closedAfterHealthUpdate = first.index() == 0;
					}
				} catch (...) {
					Error e = currentError();
					++self->failedConnectCount;
					if (e.code() == error_code_connection_failed) {
						TraceEvent("ConnectionTimedOut", traceId(conn))
						    .suppressRepeatsFor(1.0)
						    .detail("PeerAddr", self->destination)
						    .detail("PeerAddress", self->destination);
					}
					throw;
				}
				if (closedAfterHealthUpdate) {
					conn->close();
					conn = Reference<IConnection>();
					retryPending = false;
					continue;
				}

				TraceEvent("ConnectionExchangingConnectPacket", traceId(conn))
				    .suppressRepeatsFor(1.0)
				    .detail("PeerAddr", self->destination)
				    .detail("PeerAddress", self->destination);
				self->prependConnectPacket();
				reader = connectionReader(transport, conn, self, Promise<Reference<Peer>>());
			}

			firstConnectFailureTime.reset();
			transport->counters.countConnEstablished->add(1);
			if (!healthUpdate.isValid())
				healthUpdate = delayedHealthUpdate(self->destination, &markedFailedForClosures);
			self->connectionActive = true;
			try {
				Future<Void> writer = connectionWriter(self, conn);
				Future<Void> monitor = connectionMonitor(self);
				co_await choose(writer, reader, monitor, self->connectionResetTrigger.onTrigger());
				TraceEvent("ConnectionReset", traceId(conn))
				    .suppressRepeatsFor(1.0)
				    .detail("PeerAddr", self->destination)
				    .detail("PeerAddress", self->destination);
				throw connection_failed();
			} catch (...) {
				Error e = currentError();
				if (classifyClose(e, g_network->isSimulated()) == ConnectionClose::WithoutError)
					transport->counters.countConnClosedWithoutError->add(1);
				else
					transport->counters.countConnClosedWithError->add(1);
				throw;
			}
		} catch (...) {
			failure = currentError();
		}

		const Error e = failure.get();
		self->connectionActive = false;
		healthUpdate = Future<Void>();

		self->reconnectDelay = nextReconnectDelay(self->reconnectDelay, now() - self->lastConnectAttemptTime,
		                                          ReconnectTimings::fromKnobs());

		const FirstFailureTime first =
		    nextFirstFailureTime(firstConnectFailureTime, now(), FLOW_KNOBS->PEER_UNAVAILABLE_FOR_LONG_TIME_TIMEOUT);
		if (first.unavailableForLong) {
			TraceEvent(SevWarnAlways, "PeerUnavailableForLongTime", traceId(conn))
			    .suppressRepeatsFor(1.0)
			    .detail("PeerAddr", self->destination)
			    .detail("PeerAddress", self->destination);
		}
		firstConnectFailureTime = first.time;
		retryPending = true;

		if (marksAddressFailed(e, self->destination.isPublic(), now() - first.time,
		                       FLOW_KNOBS->FAILURE_DETECTION_DELAY)) {
			failureMonitor.setAddressStatus(self->destination, FailureStatus());
		}

		self->dropUnreliablePackets();
		reader = Future<Void>();

		const Severity severity =
		    classifyClose(e, g_network->isSimulated()) == ConnectionClose::WithError ? SevWarnAlways : SevInfo;
		const char* closed = self->compatible ? "ConnectionClosed" : "IncompatibleConnectionClosed";
		self->compatible = true;
		TraceEvent(severity, closed, traceId(conn))
		    .setError(e)
		    .suppressRepeatsFor(1.0)
		    .detail("PeerAddr", self->destination)
		    .detail("PeerAddress", self->destination);

		if (self->destination.isPublic() && failureMonitor.addressState(self->destination).isAvailable() &&
		    !FlowTransport::isClient()) {
			if (recordClosure(transport->closedPeerTimes[self->destination], now(),
			                  FLOW_KNOBS->TOO_MANY_CONNECTIONS_CLOSED_RESET_DELAY,
			                  FLOW_KNOBS->TOO_MANY_CONNECTIONS_CLOSED_TIMEOUT)) {
				TraceEvent(SevWarnAlways, "TooManyConnectionsClosed", traceId(conn))
				    .suppressRepeatsFor(5.0)
				    .detail("PeerAddr", self->destination)
				    .detail("PeerAddress", self->destination);
				transport->degraded->set(true);
			}
		}

		if (conn) {
			if (self->destination.isPublic() && e.code() == error_code_connection_failed) {
				transport->healthMonitor.recordClosedConnection(self->destination);
				if (FLOW_KNOBS->HEALTH_MONITOR_MARK_FAILED_UNSTABLE_CONNECTIONS &&
				    transport->healthMonitor.hasTooManyClosedConnections(self->destination)) {
					TraceEvent("TooManyConnectionsClosedMarkFailed")
					    .detail("Dest", self->destination)
					    .detail("ClosedCount", transport->healthMonitor.closedConnectionCount(self->destination));
					markedFailedForClosures = true;
					failureMonitor.setAddressStatus(self->destination, FailureStatus());
				}
			}
			conn->close();
			conn = Reference<IConnection>();
			// The reader keeps the version of a peer it refused as incompatible.
			if (e.code() != error_code_incompatible_protocol_version)
				self->knownProtocolVersion->set(Optional<ProtocolVersion>());
		}

		failureMonitor.reportDisconnect(self->destination);
		Promise<Void> disconnected = std::exchange(self->disconnectPromise, Promise<Void>());
		disconnected.send(Void());

		if (e.code() == error_code_operation_cancelled) throw e;
		if (self->endpointReferences > 0 || !self->reliablePackets.empty() || self->hasUnsentData() ||
		    self->pendingReplies != 0)
			continue;

		TraceEvent("PeerDestroy", traceId(conn))
		    .setError(e)
		    .suppressRepeatsFor(1.0)
		    .detail("PeerAddr", self->destination)
		    .detail("PeerAddress", self->destination);
		transport->peers.erase(self->destination);
		transport->orderedPeerAddresses.erase(self->destination);
		co_return Void();
	}
}
