// The routines and actors the transport is assembled from, shared between its source files:
// the send path, delivery, listening and reading, connection monitoring and the loggers. Only
// the transport's own sources call them.
#pragma once

#include "flow/memory/Arena.h"
#include "flow/actor/Future.h"
#include "flow/net/IConnection.h"
#include "flow/net/Network.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/Reference.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/rpc/SerializeSource.h"

struct Peer;
struct TransportData;
struct ReliablePacket;

// Delivery to a receiver of this process, without the network.
void sendLocal(TransportData* self, const ISerializeSource& what, const Endpoint& destination);
// Frames the message into the peer's queue; none when refused (no peer, an idle private
// address, or an incompatible peer and not a ping).
ReliablePacket* sendPacket(TransportData* self, Reference<Peer> peer, const ISerializeSource& what,
                           const Endpoint& destination, bool reliable);

// Hands `message` (the payload after its token, kept alive by its arena) to the receiver of
// destination's token, or answers the sender when there is none or it is private.
void deliver(TransportData* self, const Endpoint& destination, TaskPriority priority, Standalone<StringRef> message,
             ProtocolVersion peerVersion, NetworkAddress peerAddress, bool isTrustedPeer, bool inReadSocket,
             Future<Void> disconnect);

Future<Void> listen(TransportData* self, NetworkAddress listenAddress);
// Reads one connection: its connect packet, then frames; ends only with an error. `peer` is
// empty for an accepted connection until its connect packet names it.
Future<Void> connectionReader(TransportData* self, Reference<IConnection> conn, Reference<Peer> peer,
                              Promise<Reference<Peer>> onConnected);
Future<Void> multiVersionCleanupWorker(TransportData* self);

Future<Void> connectionMonitor(Reference<Peer> peer);
Future<Void> delayedHealthUpdate(NetworkAddress address, bool* markedFailedForClosures);
Future<Void> pingLatencyLogger(TransportData* self);
Future<Void> connectionHistoryLogger(TransportData* self);
