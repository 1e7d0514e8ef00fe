// For tests of the coordinator clients and monitors: one coordinator served in this process at the
// well-known endpoints (reached through this process's own address, which the transport delivers
// locally). Leader requests are answered per cluster key and long-poll: a request that already
// knows the current nominee's change id (or asks while there is none) is held until the nominee
// changes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Future.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"

class FakeCoordinator;
Future<Void> serveFakeLeader(FutureStream<GetLeaderRequest> requests, FakeCoordinator* self);

class FakeCoordinator : NonCopyable {
public:
	FakeCoordinator() : served(ClientLeaderRegInterface::serving()) {
		leaderServer = serveFakeLeader(served.leaderStream.getFuture(), this);
	}

	// Makes `nominee` the answer for `clusterKey` and answers the polls it changes for.
	void setNominee(const std::string& clusterKey, Optional<LeaderInfo> nominee) {
		nominees[clusterKey] = std::move(nominee);
		std::vector<GetLeaderRequest> waiting = std::exchange(held, {});
		for (GetLeaderRequest& request : waiting)
			answer(std::move(request));
	}

	int leaderRequests = 0;
	std::vector<UID> knownChangeIDs;

private:
	void answer(GetLeaderRequest request) {
		const Optional<LeaderInfo>& nominee = nominees[request.clusterKey.toString()];
		const UID current = nominee.present() ? nominee.get().changeID : UID();
		if (request.knownChangeID == current)
			held.push_back(std::move(request));
		else
			request.reply.send(nominee);
	}

	friend Future<Void> serveFakeLeader(FutureStream<GetLeaderRequest> requests, FakeCoordinator* self);

	ClientLeaderRegInterface served;
	std::map<std::string, Optional<LeaderInfo>> nominees;
	std::vector<GetLeaderRequest> held;
	Future<Void> leaderServer;
};

inline Future<Void> serveFakeLeader(FutureStream<GetLeaderRequest> requests, FakeCoordinator* self) {
	while (true) {
		GetLeaderRequest request = co_await requests;
		++self->leaderRequests;
		self->knownChangeIDs.push_back(request.knownChangeID);
		self->answer(std::move(request));
	}
}
