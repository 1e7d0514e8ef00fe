// The GRV proxy role: read versions (the committed version, with the lock state and the metadata
// version), the global-configuration refresh, default health metrics and its failure stream.
#include "RoleSupport.h"
#include "Roles.h"
#include "qvnclient/keys/SystemKeys.h"

namespace testcluster {

namespace {

const char* const roleName = "grv";

Future<Void> getReadVersion(TestCluster* cluster, int index, UID proxyId, GetReadVersionRequest request) {
	Optional<FaultRule> fault = cluster->takeFault(roleName, index, "getConsistentReadVersion");
	cluster->countRequest(roleName, "getConsistentReadVersion",
	                      "transactions=" + std::to_string(request.transactionCount) +
	                          " flags=" + std::to_string(request.flags));
	Future<bool> passed = passFault(cluster, fault, request.reply);
	if (!(co_await passed)) co_return Void();
	GetReadVersionReply reply;
	reply.version = cluster->core().readVersion();
	reply.locked = cluster->core().locked;
	Optional<std::string> metadata = cluster->core().data().get(metadataVersionKey.toString(), reply.version);
	if (metadata.present()) reply.metadataVersion = Value(StringRef(metadata.get()));
	reply.proxyId = proxyId;
	if (fault.present() && fault.get().action == FaultAction::Throttle) {
		reply.defaultPriorityThrottled = true;
		reply.batchPriorityThrottled = true;
		reply.proxyTagThrottledDuration = fault.get().value;
	}
	if (fault.present() && fault.get().action == FaultAction::StaleProxyId) reply.proxyId = UID(1, 1);
	request.reply.send(reply);
	co_return Void();
}

// The rows under the global-configuration prefix, with their full keys, at the read version.
Future<Void> serveGlobalConfig(TestCluster* cluster, FutureStream<GlobalConfigRefreshRequest> requests) {
	while (true) {
		GlobalConfigRefreshRequest request = co_await requests;
		const Version version = cluster->core().readVersion();
		bool more = false;
		GlobalConfigRefreshReply reply;
		for (const Row& row : cluster->core().data().range(globalConfigKeys.begin.toString(),
		                                                   globalConfigKeys.end.toString(), version, 1 << 20,
		                                                   int64_t(1) << 40, false, &more))
			reply.entries.pushBackCopy(reply.arena, KeyValueRef(StringRef(row.key), StringRef(row.value)));
		reply.version = version;
		request.reply.send(reply);
	}
}

} // namespace

Future<Void> serveReadVersions(TestCluster* cluster, int index, UID proxyId,
                               FutureStream<GetReadVersionRequest> requests) {
	ActorCollection running(false);
	while (true) {
		GetReadVersionRequest request = co_await requests;
		running.add(getReadVersion(cluster, index, proxyId, std::move(request)));
	}
}

// An idle, healthy cluster: no queues, no lag, no limit worth naming.
Future<Void> serveHealthMetrics(TestCluster* cluster, FutureStream<GetHealthMetricsRequest> requests) {
	while (true) {
		GetHealthMetricsRequest request = co_await requests;
		HealthMetrics metrics;
		metrics.tpsLimit = 1e6;
		if (request.detailed) {
			for (const StorageServerInterface& ssi : cluster->storageInterfaces())
				metrics.storageStats[ssi.id()] = HealthMetrics::StorageStats{};
		}
		request.reply.send(GetHealthMetricsReply(metrics));
	}
}

void startGrvProxy(TestCluster* cluster, int index, const GrvProxyInterface& proxy, ActorCollection& actors) {
	actors.add(serveReadVersions(cluster, index, proxy.id(), proxy.getConsistentReadVersion.getFuture()));
	actors.add(holdWhileAlive(proxy.waitFailure.getFuture()));
	actors.add(serveHealthMetrics(cluster, proxy.getHealthMetrics.getFuture()));
	actors.add(serveGlobalConfig(cluster, proxy.refreshGlobalConfig.getFuture()));
}

} // namespace testcluster
