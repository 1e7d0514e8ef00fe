// The roles of the test cluster: each starts the actors that serve one interface's streams.
#pragma once

#include "TestCluster.h"
#include "qvnclient/interfaces/ProtocolInfoRequest.h"

namespace testcluster {

// Shared by both proxies.
Future<Void> serveReadVersions(TestCluster* cluster, int index, UID proxyId, FutureStream<GetReadVersionRequest> requests);
Future<Void> serveHealthMetrics(TestCluster* cluster, FutureStream<GetHealthMetricsRequest> requests);
// The log tag of storage server `server`.
Tag storageTag(int server);

void startStorageServer(TestCluster* cluster, int index, const StorageServerInterface& ssi, ActorCollection& actors);
void startGrvProxy(TestCluster* cluster, int index, const GrvProxyInterface& proxy, ActorCollection& actors);
void startCommitProxy(TestCluster* cluster, int index, const CommitProxyInterface& proxy, ActorCollection& actors);
void startController(TestCluster* cluster, const ClusterInterface& controller, ActorCollection& actors);
// The coordinator's streams at their well-known indices; registered when made, kept while served.
struct CoordinatorStreams {
	// Serves the leader (3), client information (4) and description check (12) streams.
	ClientLeaderRegInterface leaderReg = ClientLeaderRegInterface::serving();
	RequestStream<ProtocolInfoRequest> protocolInfo;

	CoordinatorStreams() { protocolInfo.makeWellKnownEndpoint(WLTOKEN_PROTOCOL_INFO); }
};

void startCoordinator(TestCluster* cluster, const CoordinatorStreams& coordinator, ActorCollection& actors);

} // namespace testcluster
