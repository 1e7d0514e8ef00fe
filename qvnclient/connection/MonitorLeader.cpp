// The nominee monitors, the leader choice and the generations of leader monitoring.
#include "qvnclient/connection/MonitorLeader.h"

#include <algorithm>
#include <tuple>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/Quorum.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/connection/ClientCoordinators.h"
#include "qvnrpc/rpc/HostnameRequests.h"
#include "qvnrpc/rpc/RequestStream.h"

bool sameNominee(const Optional<LeaderInfo>& a, const Optional<LeaderInfo>& b) {
	if (a.present() != b.present()) return false;
	return !a.present() || a.get().changeID == b.get().changeID;
}

Optional<std::pair<LeaderInfo, bool>> chooseLeader(const std::vector<Optional<LeaderInfo>>& nominees) {
	for (const Optional<LeaderInfo>& nominee : nominees)
		if (nominee.present() && nominee.get().forward) return std::make_pair(nominee.get(), true);

	// (masked id, slot)
	std::vector<std::pair<UID, int>> masked;
	for (int i = 0; i < int(nominees.size()); ++i)
		if (nominees[i].present()) {
			const UID id = nominees[i].get().changeID;
			masked.emplace_back(UID(id.first() & leaderChangeIdMask, id.second()), i);
		}
	if (masked.empty()) return {};
	std::sort(masked.begin(), masked.end(),
	          [](const std::pair<UID, int>& a, const std::pair<UID, int>& b) { return a.first < b.first; });

	int bestStart = 0, bestLength = 0;
	for (int start = 0; start < int(masked.size());) {
		int end = start + 1;
		while (end < int(masked.size()) && masked[end].first == masked[start].first)
			++end;
		// Only a strictly longer run replaces the best, so ties go to the smaller id.
		if (end - start > bestLength) {
			bestStart = start;
			bestLength = end - start;
		}
		start = end;
	}
	return std::make_pair(nominees[masked[bestStart].second].get(), bestLength > int(nominees.size()) / 2);
}

Future<Void> monitorNominee(Key clusterKey, ClientLeaderRegInterface coordinator, AsyncTrigger* nomineeChange,
                            Optional<LeaderInfo>* nominee) {
	while (true) {
		const GetLeaderRequest request(clusterKey, nominee->present() ? nominee->get().changeID : UID());
		Optional<LeaderInfo> reply;
		if (coordinator.coordinatorHostname.present())
			reply = co_await retryGetReplyFromHostname(request, coordinator.coordinatorHostname.get(), WLTOKEN_LEADER,
			                                           TaskPriority::CoordinatorRequest);
		else
			reply = co_await retryBrokenPromise(coordinator.leaderStream, request, TaskPriority::CoordinatorRequest);

		TraceEvent("GetLeaderReply")
		    .suppressRepeatsFor(1.0)
		    .detail("Coordinator", coordinator.addressText())
		    .detail("Nominee", reply.present() ? reply.get().changeID : UID())
		    .detail("ClusterKey", clusterKey);
		if (sameNominee(reply, *nominee)) continue;
		*nominee = reply;
		nomineeChange->trigger();
		if (reply.present() && reply.get().forward) {
			// This coordinator has moved on: it is not asked again.
			Future<Void> never = Never();
			co_await never;
		}
	}
}

Future<MonitorLeaderInfo> monitorLeaderOneGeneration(Reference<IClusterConnectionRecord> connRecord,
                                                     Reference<AsyncVar<Value>> serializedLeader,
                                                     MonitorLeaderInfo info) {
	// Declared before the monitors, so that they are cancelled before the state they write goes.
	const ClientCoordinators coordinators(info.intermediateConnRecord);
	AsyncTrigger nomineeChange;
	std::vector<Optional<LeaderInfo>> nominees(coordinators.clientLeaderServers.size());
	std::vector<Future<Void>> monitors;
	for (int i = 0; i < int(coordinators.clientLeaderServers.size()); ++i)
		monitors.push_back(monitorNominee(coordinators.clusterKeyText, coordinators.clientLeaderServers[i],
		                                  &nomineeChange, &nominees[i]));
	// Monitors never end with a value: this can only fail.
	Future<Void> allMonitors = quorum(monitors, int(monitors.size()));

	while (true) {
		const Optional<std::pair<LeaderInfo, bool>> leader = chooseLeader(nominees);
		TraceEvent("MonitorLeaderChange").detail("NewLeader", leader.present() ? leader.get().first.changeID : UID(1, 1));
		if (leader.present()) {
			const LeaderInfo& chosen = leader.get().first;
			if (chosen.forward) {
				TraceEvent("MonitorLeaderForwarding")
				    .detail("NewConnStr", chosen.serializedInfo.toString())
				    .detail("OldConnStr", info.intermediateConnRecord->getConnectionString().toString())
				    .keepAsLatest("MonitorLeaderForwarding");
				const ClusterConnectionString forwarded(chosen.serializedInfo.toString());
				info.intermediateConnRecord = connRecord->makeIntermediateRecord(forwarded);
				co_return info;
			}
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
			serializedLeader->set(chosen.serializedInfo);
		}
		// Taken now: a trigger fired while the record was written does not end this wait.
		Future<Void> changed = nomineeChange.onTrigger();
		co_await choose(changed, allMonitors);
	}
}

Future<Void> monitorLeaderInternal(Reference<IClusterConnectionRecord> connRecord,
                                   Reference<AsyncVar<Value>> serializedLeader) {
	MonitorLeaderInfo info(connRecord);
	while (true)
		info = co_await monitorLeaderOneGeneration(connRecord, serializedLeader, info);
}

Future<Void> monitorLeader(Reference<IClusterConnectionRecord> connRecord,
                           Reference<AsyncVar<Optional<ClusterInterface>>> outKnownLeader) {
	auto serializedLeader = makeReference<AsyncVar<Value>>();
	Future<Void> monitoring = monitorLeaderInternal(connRecord, serializedLeader);
	Future<Void> decoding = asyncDeserializeClusterInterface(serializedLeader, outKnownLeader);
	return chooseActor(monitoring, decoding);
}
