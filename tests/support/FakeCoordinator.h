// For tests of the coordinator clients and monitors: one coordinator served in this process at the
// well-known endpoints (reached through this process's own address, which the transport delivers
// locally). Leader and client-information requests are answered per cluster key and long-poll: a
// request that already knows the current answer's id (or asks while there is none) is held until
// the answer changes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"
#include "qvnrpc/rpc/CachedSerialization.h"

class FakeCoordinator;
Future<Void> serveFakeLeader(FutureStream<GetLeaderRequest> requests, FakeCoordinator* self);
Future<Void> serveFakeClientInfo(FutureStream<OpenDatabaseCoordRequest> requests, FakeCoordinator* self);

class FakeCoordinator : NonCopyable {
public:
	FakeCoordinator() : served(ClientLeaderRegInterface::serving()) {
		leaderServer = serveFakeLeader(served.leaderStream.getFuture(), this);
		clientInfoServer = serveFakeClientInfo(served.clientInfoStream.getFuture(), this);
	}

	// Makes `nominee` the answer for `clusterKey` and answers the polls it changes for.
	void setNominee(const std::string& clusterKey, Optional<LeaderInfo> nominee) {
		nominees[clusterKey] = std::move(nominee);
		std::vector<GetLeaderRequest> waiting = std::exchange(heldLeader, {});
		for (GetLeaderRequest& request : waiting)
			answer(std::move(request));
	}
	// Makes `info` (or an error) the client-information answer for `clusterKey`.
	void setClientInfo(const std::string& clusterKey, ErrorOr<ClientDBInfo> info) {
		infos.insert_or_assign(clusterKey, std::move(info));
		std::vector<OpenDatabaseCoordRequest> waiting = std::exchange(heldClientInfo, {});
		for (OpenDatabaseCoordRequest& request : waiting)
			answer(std::move(request));
	}

	int leaderRequests = 0;
	std::vector<UID> knownChangeIDs;
	// Every client-information request as it arrived.
	std::vector<OpenDatabaseCoordRequest> clientInfoRequests;

private:
	void answer(GetLeaderRequest request) {
		const Optional<LeaderInfo>& nominee = nominees[request.clusterKey.toString()];
		const UID current = nominee.present() ? nominee.get().changeID : UID();
		if (request.knownChangeID == current)
			heldLeader.push_back(std::move(request));
		else
			request.reply.send(nominee);
	}
	void answer(OpenDatabaseCoordRequest request) {
		auto it = infos.find(request.clusterKey.toString());
		if (it == infos.end() || (it->second.present() && it->second.get().id == request.knownInfoId))
			heldClientInfo.push_back(std::move(request));
		else if (it->second.present())
			request.reply.send(CachedSerialization<ClientDBInfo>(it->second.get()));
		else
			request.reply.sendError(it->second.getError());
	}

	friend Future<Void> serveFakeLeader(FutureStream<GetLeaderRequest> requests, FakeCoordinator* self);
	friend Future<Void> serveFakeClientInfo(FutureStream<OpenDatabaseCoordRequest> requests, FakeCoordinator* self);

	ClientLeaderRegInterface served;
	std::map<std::string, Optional<LeaderInfo>> nominees;
	std::map<std::string, ErrorOr<ClientDBInfo>> infos;
	std::vector<GetLeaderRequest> heldLeader;
	std::vector<OpenDatabaseCoordRequest> heldClientInfo;
	Future<Void> leaderServer;
	Future<Void> clientInfoServer;
};

inline Future<Void> serveFakeLeader(FutureStream<GetLeaderRequest> requests, FakeCoordinator* self) {
	while (true) {
		GetLeaderRequest request = co_await requests;
		++self->leaderRequests;
		self->knownChangeIDs.push_back(request.knownChangeID);
		self->answer(std::move(request));
	}
}

inline Future<Void> serveFakeClientInfo(FutureStream<OpenDatabaseCoordRequest> requests, FakeCoordinator* self) {
	while (true) {
		OpenDatabaseCoordRequest request = co_await requests;
		self->clientInfoRequests.push_back(request);
		self->answer(std::move(request));
	}
}
