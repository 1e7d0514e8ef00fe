// The server process: one coordinator (its well-known leader and description-check streams) and
// the cluster-controller streams the test uses (status, the worker list, forced recovery) at the
// well-known indices after them. Status reports the reboots its one worker received; forced
// recovery is refused with unsupported_operation. The leader stream long-polls: a request that
// already knows the current change id is held, not answered. Asked with the cluster key
// "moved:1", the coordinator forwards to the string naming it with the key "loopback:1".
#include <cstdio>
#include <string>
#include <vector>

#include "LeaderLoopback.h"
#include "flow/actor/Actor.h"
#include "flow/actor/ActorCollection.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/interfaces/ClientWorkerInterface.h"
#include "qvnclient/interfaces/ClusterAdminRequests.h"
#include "qvnclient/interfaces/StatusRequest.h"
#include "qvnrpc/transport/FlowTransport.h"

// With the client information type in the build, the controller also publishes its interface.
#if __has_include("qvnclient/interfaces/ClientDBInfo.h")
#include "qvnclient/interfaces/ClusterInterface.h"
#define LEADER_LOOPBACK_PUBLISHES 1
#endif

namespace {

struct ServerState {
	LeaderInfo leader;
	LeaderInfo forward;
	std::vector<GetLeaderRequest> heldPolls;
	int reboots = 0;
};

Future<Void> serveLeader(FutureStream<GetLeaderRequest> requests, ServerState* state) {
	while (true) {
		GetLeaderRequest request = co_await requests;
		const LeaderInfo& nominee = request.clusterKey == LEADER_LOOPBACK_MOVED_KEY ? state->forward : state->leader;
		if (request.knownChangeID == nominee.changeID)
			state->heldPolls.push_back(std::move(request));
		else
			request.reply.send(Optional<LeaderInfo>(nominee));
	}
}

Future<Void> serveDescriptorCheck(FutureStream<CheckDescriptorMutableRequest> requests) {
	while (true) {
		CheckDescriptorMutableRequest request = co_await requests;
		request.reply.send(CheckDescriptorMutableReply(true));
	}
}

Future<Void> serveStatus(FutureStream<StatusRequest> requests, ServerState* state) {
	while (true) {
		StatusRequest request = co_await requests;
		StatusObject document;
		document["cluster"]["reboots"] = state->reboots;
		request.reply.send(StatusReply(document));
	}
}

Future<Void> serveWorkers(FutureStream<GetClientWorkersRequest> requests, ClientWorkerInterface worker) {
	while (true) {
		GetClientWorkersRequest request = co_await requests;
		request.reply.send(std::vector<ClientWorkerInterface>{worker});
	}
}

Future<Void> countReboots(FutureStream<RebootRequest> requests, ServerState* state) {
	while (true) {
		co_await requests;
		++state->reboots;
	}
}

Future<Void> refuseRecovery(FutureStream<ForceRecoveryRequest> requests) {
	while (true) {
		ForceRecoveryRequest request = co_await requests;
		request.reply.sendError(unsupported_operation());
	}
}

Future<Void> serve(uint16_t port) {
	const NetworkAddress address(IPAddress(0x7F000001), port, true, false);
	Future<Void> listener = FlowTransport::transport().bind(address, address);
	ServerState state;
	state.leader = LeaderInfo(deterministicRandom()->randomUID(), Value("controller"_sr));
	const ClientLeaderRegInterface coordinator = ClientLeaderRegInterface::serving();
	RequestStream<StatusRequest> status;
	status.makeWellKnownEndpoint(WLTOKEN_TEST_STATUS);
	RequestStream<GetClientWorkersRequest> workers;
	workers.makeWellKnownEndpoint(WLTOKEN_TEST_WORKERS);
	RequestStream<ForceRecoveryRequest> recovery;
	recovery.makeWellKnownEndpoint(WLTOKEN_TEST_RECOVERY);
	ClientWorkerInterface worker;

	ActorCollection serving(false);
	serving.add(serveLeader(coordinator.leaderStream.getFuture(), &state));
	serving.add(serveDescriptorCheck(coordinator.descriptorCheckStream.getFuture()));
	serving.add(serveStatus(status.getFuture(), &state));
	serving.add(serveWorkers(workers.getFuture(), worker));
	serving.add(countReboots(worker.reboot.getFuture(), &state));
	serving.add(refuseRecovery(recovery.getFuture()));
#ifdef LEADER_LOOPBACK_PUBLISHES
	// The leader record carries the controller's published interface, whose status stream is
	// served like the well-known one.
	ClusterInterface controller;
	controller.initEndpoints();
	serving.add(serveStatus(controller.clusterStatus.getFuture(), &state));
	state.leader.serializedInfo = ClusterControllerClientInterface{controller}.toSerializedInfo();
#endif
	const uint16_t bound = FlowTransport::transport().getLocalAddress().port;
	state.forward = LeaderInfo(deterministicRandom()->randomUID(),
	                           Value(StringRef("loopback:1@127.0.0.1:" + std::to_string(bound))), true);
	std::printf("PORT %u\n", unsigned(bound));
	std::fflush(stdout);
	co_await listener;
	co_return Void();
}

} // namespace

int runLeaderServer(uint16_t port) {
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	FlowTransport::createInstance(false, 1, WLTOKEN_TEST_COUNT);
	Future<Void> serving = serve(port);
	g_network->runLoop();
	return 0;
}
