// The served clients' summary and the path to the cluster controller for their information.
#include "qvnclient/connection/ServedClientData.h"

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/Quorum.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/connection/MonitorLeader.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"

OpenDatabaseRequest makeOpenDatabaseRequest(const std::map<NetworkAddress, ClientStatusEntry>& clientStatuses) {
	OpenDatabaseRequest request;
	for (const auto& [address, entry] : clientStatuses) {
		for (const StringRef& text : entry.reportedIssues)
			request.reportedTextTallies[Key(text)].add(address, entry.logGroup);
		if (entry.reportedVersions.empty()) {
			request.versionTallies[Standalone<ClientVersionRecord>(ClientVersionRecord())].add(address, entry.logGroup);
			continue;
		}
		++request.clientCount;
		StringRef maxProtocol;
		for (const ClientVersionRecord& version : entry.reportedVersions) {
			if (maxProtocol < version.protocolVersion) maxProtocol = version.protocolVersion;
			request.versionTallies[Standalone<ClientVersionRecord>(version)].add(address, entry.logGroup);
		}
		request.maxProtocolTallies[Key(maxProtocol)].add(address, entry.logGroup);
	}
	return request;
}

namespace {

// The address of an interface's first stream, or an empty text without one.
template <class Interface>
std::string firstAddressOf(const std::vector<Interface>& proxies) {
	return proxies.empty() ? std::string() : proxies[0].address().toString();
}

// Compare-then-set under ClientDBInfo's equality (its id).
void publish(ServedClientData* servedClients, const ClientDBInfo& info) {
	if (servedClients->cachedClientInfo->get().read().id != info.id)
		servedClients->cachedClientInfo->setUnconditional(CachedSerialization<ClientDBInfo>(info));
}

} // namespace

Future<Void> getClientInfoFromLeader(Reference<AsyncVar<Optional<ClusterControllerClientInterface>>> decodedLeader,
                                     ServedClientData* servedClients) {
	while (!decodedLeader->get().present()) {
		Future<Void> changed = decodedLeader->onChange();
		co_await changed;
	}
	double lastBuildTime = now();
	OpenDatabaseRequest request = makeOpenDatabaseRequest(servedClients->clientStatuses);
	while (true) {
		if (now() - lastBuildTime > CLIENT_KNOBS->MAX_CLIENT_STATUS_AGE) {
			lastBuildTime = now();
			request = makeOpenDatabaseRequest(servedClients->clientStatuses);
		} else {
			request.reply = ReplyPromise<ClientDBInfo>();
		}
		request.knownInfoId = servedClients->cachedClientInfo->get().read().id;
		ASSERT(decodedLeader->get().present());
		const ClusterControllerClientInterface controller = decodedLeader->get().get();
		Future<ClientDBInfo> reply = brokenPromiseToNever(controller.clientInterface.openDatabase.getReply(request));
		Future<Void> changed = decodedLeader->onChange();
		auto fired = co_await choose(reply, changed);
		if (fired.index() == 1) continue;
		const ClientDBInfo& info = std::get<0>(fired);
		TraceEvent("GetClientInfoFromLeaderGotClientInfo", controller.clientInterface.id())
		    .detail("CommitProxy0", firstAddressOf(info.commitProxies))
		    .detail("GrvProxy0", firstAddressOf(info.grvProxies))
		    .detail("ClientID", info.id);
		publish(servedClients, info);
	}
}

Future<Void> monitorLeaderAndGetClientInfo(Key clusterKey, std::vector<Hostname> coordinatorHostnames,
                                           std::vector<NetworkAddress> coordinators, ServedClientData* servedClients,
                                           Reference<AsyncVar<Optional<LeaderInfo>>> leaderRecord) {
	std::vector<ClientLeaderRegInterface> servers;
	for (const Hostname& hostname : coordinatorHostnames)
		servers.emplace_back(hostname);
	for (const NetworkAddress& address : coordinators)
		servers.emplace_back(address);
	AsyncTrigger nomineeChange;
	std::vector<Optional<LeaderInfo>> nominees(servers.size());
	auto decodedLeader = makeReference<AsyncVar<Optional<ClusterControllerClientInterface>>>();
	std::vector<Future<Void>> actors;
	for (int i = 0; i < int(servers.size()); ++i)
		actors.push_back(monitorNominee(clusterKey, servers[i], &nomineeChange, &nominees[i]));
	actors.push_back(getClientInfoFromLeader(decodedLeader, servedClients));
	Future<Void> allActors = quorum(actors, int(actors.size()));

	while (true) {
		const Optional<std::pair<LeaderInfo, bool>> leader = chooseLeader(nominees);
		TraceEvent("MonitorLeaderAndGetClientInfoLeaderChange")
		    .detail("NewLeader", leader.present() ? leader.get().first.changeID : UID(1, 1))
		    .detail("Key", clusterKey.printable());
		if (leader.present()) {
			const LeaderInfo& chosen = leader.get().first;
			if (chosen.forward) {
				ClientDBInfo forwarding;
				forwarding.id = deterministicRandom()->randomUID();
				forwarding.forward = chosen.serializedInfo;
				publish(servedClients, forwarding);
				if (!leaderRecord->get().present() || leaderRecord->get().get().changeID != chosen.changeID)
					leaderRecord->setUnconditional(chosen);
				TraceEvent("MonitorLeaderAndGetClientInfoForwarding").detail("NewConnStr", chosen.serializedInfo.toString());
				co_return Void();
			}
			if (chosen.serializedInfo.size()) {
				const ClusterControllerClientInterface controller =
				    ObjectReader::fromStringRef<ClusterControllerClientInterface>(chosen.serializedInfo, IncludeVersion());
				decodedLeader->set(controller);
				if (!leaderRecord->get().present() || leaderRecord->get().get().changeID != chosen.changeID)
					leaderRecord->setUnconditional(chosen);
			}
		}
		Future<Void> changed = nomineeChange.onTrigger();
		co_await choose(changed, allActors);
	}
}
