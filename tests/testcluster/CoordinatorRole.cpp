// The coordinator role at its well-known indices: the leader long poll (3), the client
// information long poll (4), the protocol version (10) and the description check (12). Long polls
// are held while the requester already knows the current record, up to a count and an age.
#include <deque>

#include "RoleSupport.h"
#include "Roles.h"
#include "flow/actor/Choose.h"
#include "qvnclient/interfaces/ProtocolInfoRequest.h"

namespace testcluster {

namespace {

// Held polls older than this are answered with the unchanged record; the requester asks again.
constexpr double maxPollAge = 60.0;

template <class Request>
struct HeldPoll {
	Request request;
	double since;
};

// Serves one long poll: `known(request)` tells whether the requester holds the current record,
// `answer(request)` replies with the current record. Every change of `trigger` answers the held
// requests that no longer know the current one.
template <class Request, class Record, class Known, class Answer>
Future<Void> serveLongPoll(TestCluster* cluster, FutureStream<Request> requests, Reference<AsyncVar<Record>> record,
                           Known known, Answer answer, const char* stream) {
	std::deque<HeldPoll<Request>> held;
	while (true) {
		Future<Void> changed = record->onChange();
		Future<Void> aging = delay(held.empty() ? maxPollAge : std::max(0.0, held.front().since + maxPollAge - now()));
		auto fired = co_await choose(requests, changed, aging);
		if (fired.index() == 0) {
			Request request = std::move(std::get<0>(fired));
			cluster->countRequest("coordinator", stream, "");
			if (!known(request)) {
				answer(request);
				continue;
			}
			held.push_back({ std::move(request), now() });
			// Over the cap the oldest is answered: it asks again, the newest waits.
			if (int(held.size()) > cluster->config().maxHeldPolls) {
				answer(held.front().request);
				held.pop_front();
			}
		} else if (fired.index() == 1) {
			std::deque<HeldPoll<Request>> still;
			for (HeldPoll<Request>& poll : held) {
				if (known(poll.request)) still.push_back(std::move(poll));
				else answer(poll.request);
			}
			held = std::move(still);
		} else {
			while (!held.empty() && held.front().since + maxPollAge <= now()) {
				answer(held.front().request);
				held.pop_front();
			}
		}
	}
}

Future<Void> serveDescriptorCheck(FutureStream<CheckDescriptorMutableRequest> requests) {
	while (true) {
		CheckDescriptorMutableRequest request = co_await requests;
		request.reply.send(CheckDescriptorMutableReply(false));
	}
}

Future<Void> serveProtocolInfo(FutureStream<ProtocolInfoRequest> requests) {
	while (true) {
		ProtocolInfoRequest request = co_await requests;
		ProtocolInfoReply reply;
		reply.version = currentProtocolVersion();
		request.reply.send(reply);
	}
}

} // namespace

void startCoordinator(TestCluster* cluster, const CoordinatorStreams& coordinator, ActorCollection& actors) {
	Reference<AsyncVar<LeaderInfo>> leader = cluster->leaderVar();
	actors.add(serveLongPoll(
	    cluster, coordinator.leaderReg.leaderStream.getFuture(), leader,
	    [leader](const GetLeaderRequest& r) { return r.knownChangeID == leader->get().changeID; },
	    [leader](GetLeaderRequest& r) { r.reply.send(Optional<LeaderInfo>(leader->get())); }, "getLeader"));
	actors.add(serveDescriptorCheck(coordinator.leaderReg.descriptorCheckStream.getFuture()));

	Reference<AsyncVar<ClientDBInfo>> info = cluster->clientInfoVar();
	actors.add(serveLongPoll(
	    cluster, coordinator.leaderReg.clientInfoStream.getFuture(), info,
	    [info](const OpenDatabaseCoordRequest& r) { return r.knownInfoId == info->get().id; },
	    [info](OpenDatabaseCoordRequest& r) { r.reply.send(CachedSerialization<ClientDBInfo>(info->get())); },
	    "openDatabase"));
	actors.add(serveProtocolInfo(coordinator.protocolInfo.getFuture()));
}

} // namespace testcluster
