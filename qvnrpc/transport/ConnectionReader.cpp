// The receive side of the transport: listening and accepting, one reader per connection that
// judges the connect packet and cuts frames, delivery of each message to its receiver (or an
// answer to the sender when there is none or it is private), and the ageing of the tables of
// incompatible peers. Every check of what a peer sent is made whatever the assertion knobs say.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "flow/actor/ActorCollection.h"
#include "flow/actor/Choose.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/INetworkConnections.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/ConnectPacket.h"
#include "qvnrpc/transport/ConnectionPolicy.h"
#include "flow/actor/Jitter.h"
#include "qvnrpc/transport/PacketFrame.h"
#include "qvnrpc/transport/TransportActors.h"
#include "qvnrpc/transport/TransportData.h"

namespace {

constexpr std::string_view privateRpcEvent = "AttemptedRPCToPrivatePrevented";

struct DeliveryContext {
	DeliveryContext(const NetworkAddressList& from, bool trusted, Future<Void> disconnect) {
		ASSERT(!g_currentDeliveryPeerAddress.address.isValid());
		ASSERT(!g_currentDeliveryPeerDisconnect.isValid());
		g_currentDeliveryPeerAddress = from;
		g_currentDeliverPeerAddressTrusted = trusted;
		g_currentDeliveryPeerDisconnect = disconnect;
	}
	~DeliveryContext() {
		g_currentDeliveryPeerAddress = NetworkAddressList();
		g_currentDeliverPeerAddressTrusted = false;
		g_currentDeliveryPeerDisconnect = Future<Void>();
	}
};

// Tells the sender of `token` through one of the well-known receivers of its process.
void answerSender(TransportData* self, const Endpoint& destination, WellKnownEndpoints answer) {
	const NetworkAddress& address = destination.getPrimaryAddress();
	const Endpoint reply(NetworkAddressList{address, {}}, wellKnownToken(answer));
	const SerializeSource<UID> message(destination.token);
	if (self->isLocalAddress(address))
		sendLocal(self, message, reply);
	else
		sendPacket(self, self->getOrOpenPeer(address), message, reply, false);
}

void deliverNow(TransportData* self, const Endpoint& destination, const Standalone<StringRef>& message,
                ProtocolVersion peerVersion, const NetworkAddress& peerAddress, bool isTrustedPeer,
                const Future<Void>& disconnect) {
	NetworkMessageReceiver* receiver = self->endpoints.get(destination.token);
	const bool receiverPublic = receiver && receiver->isPublic();
	const bool versionAccepted =
	    receiver && (isTrustedPeer || receiverPublic) && receiver->peerProtocolRequirement().isMetBy(peerVersion);
	switch (chooseDelivery(receiver != nullptr, receiverPublic, isTrustedPeer, versionAccepted, destination.token)) {
	case Delivery::ToReceiver:
		try {
			DeliveryContext context(destination.addresses, isTrustedPeer, disconnect);
			// A message is a table at least: refuse fewer bytes than its smallest form.
			if (message.size() <= 8) throw internal_error();
			ObjectReader reader(message.begin(), message.size(), message.arena(), peerVersion);
			receiver->receive(reader);
		} catch (Error& e) {
			// The message is dropped; the process, client or not, goes on.
			TraceEvent(SevError, "ReceiverError")
			    .error(e)
			    .detail("Token", destination.token.toString())
			    .detail("Peer", destination.getPrimaryAddress())
			    .detail("PeerAddress", destination.getPrimaryAddress());
		}
		return;
	case Delivery::AnswerUnauthorized:
		TraceEvent(SevWarnAlways, AuditEventType{privateRpcEvent.data(), int32_t(privateRpcEvent.size()),
		                                         FLOW_KNOBS->AUDIT_LOGGING_ENABLED})
		    .detail("From", peerAddress)
		    .detail("Token", destination.token)
		    .detail("Receiver", typeid(*receiver).name());
		ASSERT(!self->isLocalAddress(destination.getPrimaryAddress()));
		answerSender(self, destination, WLTOKEN_UNAUTHORIZED_ENDPOINT);
		return;
	case Delivery::AnswerNotFound:
		answerSender(self, destination, WLTOKEN_ENDPOINT_NOT_FOUND);
		return;
	case Delivery::Dropped:
		return;
	}
}

// Below the reading priority a message waits its turn; delays at one priority keep their order.
Uncancellable deliverLater(TransportData* self, Endpoint destination, TaskPriority priority,
                           Standalone<StringRef> message, ProtocolVersion peerVersion, NetworkAddress peerAddress,
                           bool isTrustedPeer, Future<Void> disconnect) {
	co_await g_network->delayInOrder(0, priority);
	deliverNow(self, destination, message, peerVersion, peerAddress, isTrustedPeer, disconnect);
}

Future<Void> connectionIncoming(TransportData* self, Reference<IConnection> conn) {
	ConnectionHistoryEntry entry{int64_t(now()), conn->getPeerAddress(), false};
	Optional<Error> failure;
	Future<Void> reader;
	try {
		co_await conn->acceptHandshake();
		Promise<Reference<Peer>> onConnected;
		reader = connectionReader(self, conn, Reference<Peer>(), onConnected);
		if (FLOW_KNOBS->LOG_CONNECTION_ATTEMPTS_ENABLED) self->connectionHistory.push_back(entry);
		auto outcome =
		    co_await choose(reader, onConnected.getFuture(), delay(jittered(FLOW_KNOBS->CONNECTION_MONITOR_TIMEOUT)));
		switch (outcome.index()) {
		case 0:
			ASSERT(false); // a reader never ends with success
			break;
		case 1:
			Peer::onIncomingConnection(std::get<1>(outcome), conn, reader);
			co_return Void();
		case 2:
			CODE_PROBE(true, "Incoming connection timed out");
			throw timed_out();
		}
	} catch (...) {
		failure = currentError();
	}
	if (failure.get().code() != error_code_operation_cancelled) {
		TraceEvent("IncomingConnectionError", conn->getDebugID())
		    .setError(failure.get())
		    .suppressRepeatsFor(1.0)
		    .detail("FromAddress", conn->getPeerAddress());
		if (FLOW_KNOBS->LOG_CONNECTION_ATTEMPTS_ENABLED) {
			entry.failed = true;
			self->connectionHistory.push_back(entry);
		}
	}
	conn->close();
	co_return Void();
}

} // namespace

void deliver(TransportData* self, const Endpoint& destination, TaskPriority priority, Standalone<StringRef> message,
             ProtocolVersion peerVersion, NetworkAddress peerAddress, bool isTrustedPeer, bool inReadSocket,
             Future<Void> disconnect) {
	if (priority < TaskPriority::ReadSocket || !inReadSocket) {
		deliverLater(self, destination, priority, message, peerVersion, peerAddress, isTrustedPeer, disconnect);
		return;
	}
	g_network->setCurrentPriority(priority);
	deliverNow(self, destination, message, peerVersion, peerAddress, isTrustedPeer, disconnect);
}

Future<Void> listen(TransportData* self, NetworkAddress listenAddress) {
	ActorCollection incoming(false);
	uint64_t accepted = 0;
	try {
		Reference<IListener> listener = g_networkConnections->listen(listenAddress);
		if (!g_network->isSimulated() && self->localAddresses.address.port == 0) {
			TraceEvent("UpdatingListenAddress")
			    .detail("AssignedListenAddress", listener->getListenAddress().toString());
			NetworkAddressList addresses = self->localAddresses;
			addresses.address = listener->getListenAddress();
			self->setLocalAddresses(addresses);
		}
		while (true) {
			Reference<IConnection> conn = co_await listener->accept();
			if (conn) {
				TraceEvent("ConnectionFrom", conn->getDebugID())
				    .suppressRepeatsFor(1.0)
				    .detail("FromAddress", conn->getPeerAddress())
				    .detail("ListenAddress", listenAddress.toString());
				incoming.add(connectionIncoming(self, conn));
			}
			if (++accepted % uint64_t(FLOW_KNOBS->ACCEPT_BATCH_SIZE) == 0)
				co_await delay(0, TaskPriority::AcceptSocket);
		}
	} catch (...) {
		Error e = currentError();
		TraceEvent(SevError, "ListenError").error(e);
		throw;
	}
}

Future<Void> connectionReader(TransportData* transport, Reference<IConnection> conn, Reference<Peer> peer,
                              Promise<Reference<Peer>> onConnected) {
	NetworkAddress peerAddress = conn->getPeerAddress();
	ASSERT(peer || !peerAddress.isPublic());
	const bool isTrustedPeer = transport->isTrusted(*conn);
	const bool tls = peerAddress.isTLS();
	Arena arena;
	uint8_t* unprocessedBegin = nullptr;
	uint8_t* unprocessedEnd = nullptr;
	uint8_t* bufferEnd = nullptr;
	bool expectConnectPacket = true;
	bool compatible = false;
	bool readFrames = false;
	bool incompatiblePeerCounted = false;
	ProtocolVersion peerProtocolVersion;
	Optional<Error> failure;

	try {
		while (true) {
			int64_t freeSpace = bufferEnd - unprocessedEnd;
			if (freeSpace < FLOW_KNOBS->MIN_PACKET_BUFFER_FREE_BYTES) {
				const int64_t pending = unprocessedEnd - unprocessedBegin;
				const ReceiveBufferPlan plan = planReceiveBuffer(unprocessedBegin, unprocessedEnd, freeSpace, tls,
				                                                 ReceiveBufferLimits::fromKnobs());
				if (plan.oversizedLength.present()) {
					TraceEvent(SevError, "PacketLimitExceeded")
					    .detail("FromPeer", peerAddress.toString())
					    .detail("Length", plan.oversizedLength.get());
					throw platform_error();
				}
				const int64_t size = plan.size;
				const int64_t extension = plan.extension;
				if (arena.canExtendAt(size_t(extension), bufferEnd)) {
					// The buffer's block has room right after it: grow in place, copying nothing.
					arena.allocate(int(extension));
					bufferEnd += extension;
					freeSpace += extension;
				} else {
					// Delivered messages keep the old buffer's arena alive.
					Arena fresh;
					auto* buffer = static_cast<uint8_t*>(fresh.allocate(int(size)));
					if (pending) std::memcpy(buffer, unprocessedBegin, size_t(pending));
					arena = fresh;
					unprocessedBegin = buffer;
					unprocessedEnd = buffer + pending;
					bufferEnd = buffer + size;
					freeSpace = size - pending;
				}
			}

			int64_t totalRead = 0;
			while (unprocessedEnd < bufferEnd) {
				const int64_t room = std::min<int64_t>(bufferEnd - unprocessedEnd, FLOW_KNOBS->MAX_PACKET_SEND_BYTES);
				const int n = conn->read(unprocessedEnd, unprocessedEnd + room);
				if (n == 0) break;
				co_await yield(TaskPriority::ReadSocket);
				totalRead += n;
				unprocessedEnd += n;
			}
			if (peer) peer->receivedBytes += totalRead;
			if (totalRead == 0) {
				co_await conn->onReadable();
				co_await delay(0, TaskPriority::ReadSocket);
				continue;
			}
			const bool readWillBlock = totalRead != freeSpace;

			if (expectConnectPacket) {
				const Optional<int64_t> size = ConnectPacket::bufferedSize(unprocessedBegin, unprocessedEnd);
				if (size.present() && unprocessedEnd - unprocessedBegin >= size.get()) {
					const ConnectPacket packet = ConnectPacket::parse(unprocessedBegin, unprocessedBegin + size.get());
					const ProtocolVersion version = packet.protocolVersion;
					const uint64_t id = packet.connectionId;
					const ConnectJudgement judgement =
					    judgeConnectPacket(packet, currentProtocolVersion(), conn->getPeerAddress());
					const NetworkAddress& advertised = judgement.advertised;
					readFrames = judgement.readFrames;
					if (judgement.compatible) {
						compatible = true;
						TraceEvent("ConnectionEstablished", conn->getDebugID())
						    .suppressRepeatsFor(1.0)
						    .detail("Peer", conn->getPeerAddress())
						    .detail("PeerAddress", conn->getPeerAddress())
						    .detail("ConnectionId", id);
					} else {
						if (transport->multiVersionConnections.count(id)) {
							if (id >= 2)
								transport->multiVersionConnections[id] = now() + FLOW_KNOBS->CONNECTION_ID_TIMEOUT;
						} else {
							if (now() - transport->lastIncompatibleMessage >
							    FLOW_KNOBS->CONNECTION_REJECTED_MESSAGE_DELAY) {
								TraceEvent(SevWarn, "ConnectionRejected", conn->getDebugID())
								    .detail("Reason", "IncompatibleProtocolVersion")
								    .detail("LocalVersion", currentProtocolVersion().version())
								    .detail("RejectedVersion", version.version())
								    .detail("Peer", advertised)
								    .detail("PeerAddress", advertised)
								    .detail("ConnectionId", id);
								transport->lastIncompatibleMessage = now();
							}
							transport->incompatiblePeers.emplace(judgement.incompatibleHost, std::make_pair(id, now()));
						}
						compatible = false;
						if (judgement.hangUp) {
							if (peer) peer->knownProtocolVersion->set(version);
							throw incompatible_protocol_version();
						}
					}
					if (id >= 2) transport->multiVersionConnections[id] = now() + FLOW_KNOBS->CONNECTION_ID_TIMEOUT;
					unprocessedBegin += size.get();
					expectConnectPacket = false;
					peerProtocolVersion = version;

					if (peer) {
						TraceEvent("ConnectedOutgoing")
						    .suppressRepeatsFor(1.0)
						    .detail("PeerAddr", advertised)
						    .detail("PeerAddress", advertised);
						peer->compatible = compatible;
						if (!compatible) {
							++transport->numIncompatibleConnections;
							incompatiblePeerCounted = true;
						}
						// The process we dialled must answer from the port we dialled.
						if (packet.canonicalRemotePort != peerAddress.port) {
							TraceEvent(SevWarnAlways, "ConnectPacketPortMismatch", conn->getDebugID())
							    .detail("PeerAddress", peerAddress)
							    .detail("AdvertisedPort", packet.canonicalRemotePort);
							throw internal_error();
						}
						onConnected.send(peer);
						peer->knownProtocolVersion->set(peerProtocolVersion);
					} else {
						peerAddress = judgement.acceptedAs;
						peer = transport->getOrOpenPeer(peerAddress, false);
						peer->compatible = compatible;
						if (!compatible) {
							++transport->numIncompatibleConnections;
							incompatiblePeerCounted = true;
						}
						onConnected.send(peer);
						co_await delay(0, TaskPriority::DefaultDelay);
						peer->knownProtocolVersion->set(peerProtocolVersion);
					}
				}
			}

			if (!expectConnectPacket) {
				if (readFrames) {
					while (true) {
						const Optional<CutFrame> frame = cutFrame(unprocessedBegin, unprocessedEnd, tls, peerAddress);
						if (!frame.present()) break;
						const CutFrame& cut = frame.get();
						transport->counters.countPacketsReceived->add(1);
						if (cut.length > FLOW_KNOBS->PACKET_WARNING) {
							TraceEvent(SevWarn, "LargePacketReceived")
							    .suppressRepeatsFor(1.0)
							    .detail("FromPeer", peerAddress.toString())
							    .detail("Length", cut.length)
							    .detail("Token", cut.token);
						}
						// A message must follow the token.
						if (cut.length <= uint32_t(frameTokenSize)) throw internal_error();
						const TaskPriority priority = transport->endpoints.getPriority(cut.token);
						if (passedToDelivery(priority, cut.token)) {
							const Standalone<StringRef> message(
							    StringRef(cut.payload + frameTokenSize, int(cut.length) - frameTokenSize), arena);
							deliver(transport, Endpoint(NetworkAddressList{peerAddress, {}}, cut.token), priority,
							        message, peerProtocolVersion.withoutObjectFormFlag(), peerAddress, isTrustedPeer,
							        true, peer->disconnectPromise.getFuture());
						}
						unprocessedBegin = const_cast<uint8_t*>(cut.end());
					}
				} else {
					// A peer too old to be understood: its bytes are never parsed.
					unprocessedBegin = unprocessedEnd;
					peer->pingResetTrigger.trigger();
				}
			}

			if (readWillBlock) {
				co_await conn->onReadable();
				co_await delay(0, TaskPriority::ReadSocket);
			} else {
				co_await yield(TaskPriority::ReadSocket);
			}
		}
	} catch (...) {
		failure = currentError();
	}
	if (incompatiblePeerCounted) {
		ASSERT(transport->numIncompatibleConnections > 0);
		--transport->numIncompatibleConnections;
	}
	throw failure.get();
}

Future<Void> multiVersionCleanupWorker(TransportData* self) {
	while (true) {
		co_await delay(FLOW_KNOBS->CONNECTION_CLEANUP_DELAY);
		bool foundIncompatible = false;
		for (auto it = self->incompatiblePeers.begin(); it != self->incompatiblePeers.end();) {
			if (self->multiVersionConnections.count(it->second.first)) {
				it = self->incompatiblePeers.erase(it);
			} else {
				if (now() - it->second.second > FLOW_KNOBS->INCOMPATIBLE_PEER_DELAY_BEFORE_LOGGING)
					foundIncompatible = true;
				++it;
			}
		}
		for (auto it = self->multiVersionConnections.begin(); it != self->multiVersionConnections.end();) {
			if (it->second < now())
				it = self->multiVersionConnections.erase(it);
			else
				++it;
		}
		if (foundIncompatible) self->incompatiblePeersChanged.trigger();
	}
}
