// The cluster controller role: the client information long poll (like the coordinator's), the
// failure monitoring poll (nobody is ever failed), ping, an empty worker list and forced
// recovery; status and the data-distribution requests are not served.
#include "RoleSupport.h"
#include "Roles.h"
#include "flow/actor/Choose.h"

namespace testcluster {

namespace {

const char* const roleName = "controller";

Future<Void> serveOpenDatabase(TestCluster* cluster, FutureStream<OpenDatabaseRequest> requests) {
	Reference<AsyncVar<ClientDBInfo>> info = cluster->clientInfoVar();
	std::vector<OpenDatabaseRequest> held;
	while (true) {
		Future<Void> changed = info->onChange();
		auto fired = co_await choose(requests, changed);
		if (fired.index() == 0) {
			OpenDatabaseRequest request = std::move(std::get<0>(fired));
			cluster->countRequest(roleName, "openDatabase", "");
			if (request.knownInfoId != info->get().id) {
				request.reply.send(info->get());
			} else {
				held.push_back(std::move(request));
				if (int(held.size()) > cluster->config().maxHeldPolls) {
					held.front().reply.send(info->get());
					held.erase(held.begin());
				}
			}
		} else {
			for (OpenDatabaseRequest& request : held) request.reply.send(info->get());
			held.clear();
		}
	}
}

Future<Void> serveFailureMonitoring(FutureStream<FailureMonitoringRequest> requests) {
	while (true) {
		FailureMonitoringRequest request = co_await requests;
		FailureMonitoringReply reply;
		reply.versionNumber = request.versionNumber;
		reply.firstNumber = 1000;
		reply.secondNumber = 5000;
		request.reply.send(reply);
	}
}

Future<Void> servePing(FutureStream<ReplyPromise<Void>> requests) {
	while (true) {
		ReplyPromise<Void> reply = co_await requests;
		reply.send(Void());
	}
}

Future<Void> serveWorkers(FutureStream<GetClientWorkersRequest> requests) {
	while (true) {
		GetClientWorkersRequest request = co_await requests;
		request.reply.send(std::vector<ClientWorkerInterface>());
	}
}

// A forced recovery ends this generation (and this actor with it): answered first, the
// recovery itself runs outside the generation.
Future<Void> serveForceRecovery(TestCluster* cluster, FutureStream<ForceRecoveryRequest> requests) {
	while (true) {
		ForceRecoveryRequest request = co_await requests;
		request.reply.send(Void());
		cluster->recoverSoon();
	}
}

} // namespace

void startController(TestCluster* cluster, const ClusterInterface& controller, ActorCollection& actors) {
	actors.add(serveOpenDatabase(cluster, controller.openDatabase.getFuture()));
	actors.add(serveFailureMonitoring(controller.failureMonitoring.getFuture()));
	actors.add(servePing(controller.ping.getFuture()));
	actors.add(serveWorkers(controller.getClientWorkers.getFuture()));
	actors.add(serveForceRecovery(cluster, controller.forceRecovery.getFuture()));
	actors.add(refuseStream(controller.clusterStatus.getFuture()));
	actors.add(refuseStream(controller.moveShard.getFuture()));
	actors.add(refuseStream(controller.repairSystemData.getFuture()));
	actors.add(refuseStream(controller.splitShard.getFuture()));
	actors.add(refuseStream(controller.triggerAudit.getFuture()));
}

} // namespace testcluster
