// The client-information monitor: generations over a connection record's coordinators and the cap
// on the proxies handed to the database.
#include "qvnclient/connection/MonitorProxies.h"

#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/ErrorOr.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/connection/ClientCoordinators.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnrpc/rpc/CachedSerialization.h"
#include "qvnrpc/rpc/HostnameRequests.h"

namespace {

// Whether `proxies` is over `limit`; then the kept subset is drawn again when the ids changed.
template <class Proxy>
bool capProxies(const std::vector<Proxy>& proxies, int limit, std::vector<UID>& lastIds, std::vector<Proxy>& lastSubset,
                const char* event, const char* detail) {
	if (int(proxies.size()) <= limit) return false;
	std::vector<UID> ids;
	ids.reserve(proxies.size());
	for (const Proxy& proxy : proxies)
		ids.push_back(proxy.id());
	if (ids != lastIds) {
		lastIds = std::move(ids);
		lastSubset = proxies;
		shuffleCoordinators(lastSubset);
		lastSubset.erase(lastSubset.begin() + limit, lastSubset.end());
		for (const Proxy& proxy : lastSubset)
			TraceEvent(event).detail(detail, proxy.id());
	}
	return true;
}

} // namespace

void traceProxyChanges(ClientDBInfo& info, std::vector<UID>& lastCommitProxyIds,
                       std::vector<CommitProxyInterface>& lastCommitProxySubset, std::vector<UID>& lastGrvProxyIds,
                       std::vector<GrvProxyInterface>& lastGrvProxySubset) {
	if (capProxies(info.commitProxies, CLIENT_KNOBS->MAX_COMMIT_PROXY_CONNECTIONS, lastCommitProxyIds,
	               lastCommitProxySubset, "ConnectedCommitProxy", "CommitProxy")) {
		info.firstCommitProxy = info.commitProxies[0];
		info.commitProxies = lastCommitProxySubset;
	}
	if (capProxies(info.grvProxies, CLIENT_KNOBS->MAX_GRV_PROXY_CONNECTIONS, lastGrvProxyIds, lastGrvProxySubset,
	               "ConnectedGrvProxy", "GrvProxy"))
		info.grvProxies = lastGrvProxySubset;
}

Future<MonitorLeaderInfo> monitorProxiesOneGeneration(Reference<IClusterConnectionRecord> connRecord,
                                                      Reference<AsyncVar<ClientDBInfo>> clientInfo,
                                                      Reference<AsyncVar<Optional<ClientLeaderRegInterface>>> coordinator,
                                                      MonitorLeaderInfo info,
                                                      Reference<SupportedVersionsHolder> supportedVersions, Key logGroup,
                                                      IsInternal isInternal) {
	const ClusterConnectionString monitoredString = info.intermediateConnRecord->getConnectionString();
	const int coordinatorCount = monitoredString.getNumberOfCoordinators();
	std::vector<ClientLeaderRegInterface> clientLeaderServers = coordinatorHandles(monitoredString);
	ASSERT(clientLeaderServers.size() > 0);
	shuffleCoordinators(clientLeaderServers);

	int currentIndex = 0;
	int lastSuccessIndex = 0;
	Optional<double> incorrectSince;
	std::vector<UID> lastCommitProxyIds;
	std::vector<CommitProxyInterface> lastCommitProxySubset;
	std::vector<UID> lastGrvProxyIds;
	std::vector<GrvProxyInterface> lastGrvProxySubset;
	bool allCoordinatorsFailed = false;

	while (true) {
		const ClientLeaderRegInterface currentCoordinator = clientLeaderServers[currentIndex];
		OpenDatabaseCoordRequest request;
		request.logGroup = logGroup;
		request.supportedVersions = supportedVersions->versions;
		request.knownInfoId = clientInfo->get().id;
		request.clusterKey = monitoredString.getClusterKey();
		request.coordinatorAddresses = monitoredString.coords;
		request.coordinatorHostnames = monitoredString.hostnames;
		request.internal = bool(isInternal);

		ClusterConnectionString storedConnectionString;
		if (connRecord) {
			const bool upToDate = co_await connRecord->upToDate(storedConnectionString);
			if (upToDate) {
				incorrectSince = Optional<double>();
			} else if (allCoordinatorsFailed && storedConnectionString.getNumberOfCoordinators() > 0) {
				// Nobody answers at the string in use: take up the one edited into the store.
				TraceEvent("UpdatingConnectionStringFromFile")
				    .detail("ClusterFile", connRecord->toString())
				    .detail("StoredConnectionString", storedConnectionString.toString())
				    .detail("CurrentConnectionString", connRecord->getConnectionString().toString());
				co_await connRecord->setAndPersistConnectionString(storedConnectionString);
				info.intermediateConnRecord = connRecord;
				co_return info;
			} else {
				request.reportedTexts.pushBackCopy(request.reportedTexts.arena(), "incorrect_cluster_file_contents"_sr);
				if (!incorrectSince.present()) incorrectSince = now();
				TraceEvent(now() - incorrectSince.get() > 300 ? SevWarnAlways : SevWarn, "IncorrectClusterFileContents")
				    .detail("ClusterFile", connRecord->toString())
				    .detail("StoredConnectionString", storedConnectionString.toString())
				    .detail("CurrentConnectionString", connRecord->getConnectionString().toString());
			}
		} else {
			incorrectSince = Optional<double>();
		}

		Future<ErrorOr<CachedSerialization<ClientDBInfo>>> replyFuture;
		if (currentCoordinator.coordinatorHostname.present())
			replyFuture = tryGetReplyFromHostname(request, currentCoordinator.coordinatorHostname.get(),
			                                      WLTOKEN_CLIENT_INFO, TaskPriority::CoordinatorRequest);
		else
			replyFuture = currentCoordinator.clientInfoStream.tryGetReply(request, TaskPriority::CoordinatorRequest);
		coordinator->setUnconditional(currentCoordinator);
		ErrorOr<CachedSerialization<ClientDBInfo>> rep = co_await replyFuture;

		if (rep.present() && rep.get().read().forward.present()) {
			const std::string forward = rep.get().read().forward.get().toString();
			TraceEvent("MonitorProxiesForwarding")
			    .detail("NewConnStr", forward)
			    .detail("OldConnStr", info.intermediateConnRecord->getConnectionString().toString());
			const ClusterConnectionString forwarded(forward);
			info.intermediateConnRecord = connRecord->makeIntermediateRecord(forwarded);
			ASSERT(info.intermediateConnRecord->getConnectionString().getNumberOfCoordinators() > 0);
			co_return info;
		}
		if (rep.present()) {
			if (info.intermediateConnRecord.getPtr() != connRecord.getPtr()) {
				if (!info.connectedOnce)
					TraceEvent(SevWarnAlways, "IncorrectClusterFileContentsAtConnection")
					    .detail("ClusterFile", connRecord->toString())
					    .detail("StoredConnectionString", connRecord->getConnectionString().toString())
					    .detail("CurrentConnectionString", info.intermediateConnRecord->getConnectionString().toString());
				const ClusterConnectionString reached = info.intermediateConnRecord->getConnectionString();
				co_await connRecord->setAndPersistConnectionString(reached);
				info.intermediateConnRecord = connRecord;
			}
			info.connectedOnce = true;
			connRecord->persistIfPending();
			ClientDBInfo& received = rep.get().mutate();
			traceProxyChanges(received, lastCommitProxyIds, lastCommitProxySubset, lastGrvProxyIds, lastGrvProxySubset);
			clientInfo->setUnconditional(received);
			// Ask the same coordinator again at once.
			lastSuccessIndex = currentIndex;
			allCoordinatorsFailed = false;
			continue;
		}

		CODE_PROBE(rep.getError().code() == error_code_failed_to_progress,
		           "Coordinator cannot talk to cluster controller");
		TraceEvent("MonitorProxiesConnectFailed")
		    .detail("Error", rep.getError().name())
		    .detail("Coordinator", currentCoordinator.addressText());
		currentIndex = (currentIndex + 1) % coordinatorCount;
		if (currentIndex == lastSuccessIndex) {
			// A full turn without success: pause before the next.
			allCoordinatorsFailed = true;
			co_await delay(CLIENT_KNOBS->COORDINATOR_RECONNECTION_DELAY, TaskPriority::DefaultDelay);
		}
	}
}

Future<Void> monitorProxies(Reference<AsyncVar<Reference<IClusterConnectionRecord>>> connRecord,
                            Reference<AsyncVar<ClientDBInfo>> clientInfo,
                            Reference<AsyncVar<Optional<ClientLeaderRegInterface>>> coordinator,
                            Reference<SupportedVersionsHolder> supportedVersions, Key logGroup, IsInternal isInternal) {
	MonitorLeaderInfo info(connRecord->get());
	while (true) {
		ASSERT(connRecord->get().isValid());
		Future<MonitorLeaderInfo> generation = monitorProxiesOneGeneration(
		    connRecord->get(), clientInfo, coordinator, info, supportedVersions, logGroup, isInternal);
		Future<Void> recordChanged = connRecord->onChange();
		auto fired = co_await choose(generation, recordChanged);
		if (fired.index() == 0)
			info = std::get<0>(std::move(fired));
		else
			info = MonitorLeaderInfo(connRecord->get());
	}
}
