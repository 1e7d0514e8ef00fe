// The client side of the leader loopback test. It finds the nominated controller through the
// coordinator's leader stream (by address with retryBrokenPromise, and by a host name that the DNS
// cache resolves with retryGetReplyFromHostname), then uses the controller's streams: status, the
// worker list (whose interfaces also survive their stored form), a reboot, the description check
// at index 12 and a refused request; leader monitoring from a cluster file whose key the
// coordinator forwards (the file is rewritten with the string the leader was reached through);
// then the failure paths: a held long poll, a dead address and
// an unresolvable name. Each wait is bounded.
#include <cstdio>
#include <string>
#include <vector>

#include "LeaderLoopback.h"
#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/TimedActors.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/connection/ClusterConnectionFile.h"
#include "qvnclient/connection/MonitorLeader.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/ClientWorkerInterface.h"
#include "qvnclient/interfaces/ClusterAdminRequests.h"
#include "qvnclient/interfaces/StatusRequest.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/rpc/HostnameRequests.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "support/ScratchDirectory.h"
#include "support/ServerProcess.h"
#include "support/WaitUntil.h"

#if __has_include("qvnclient/interfaces/ClientDBInfo.h")
#include "qvnclient/interfaces/ClusterInterface.h"
#define LEADER_LOOPBACK_PUBLISHES 1
#endif

namespace {

struct Checks {
	int failures = 0;
	void expect(bool ok, const std::string& what) {
		std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
		std::fflush(stdout);
		if (!ok) ++failures;
	}
};

const Key clusterKey("loopback:1"_sr);

// The status document's reboot count, or -1 when status is not available.
Future<int> rebootsReported(RequestStream<StatusRequest> status) {
	StatusRequest request;
	ErrorOr<StatusReply> reply = co_await timeoutError(status.tryGetReply(request), 10);
	if (!reply.present()) co_return -1;
	co_return reply.get().statusObject["cluster"]["reboots"].get<int>();
}

Future<Void> runChecks(Checks* checks, uint16_t port) {
	const NetworkAddress address(IPAddress(0x7F000001), port, true, false);
	const ClientLeaderRegInterface coordinator(address);

	// The leader, by address and by host name.
	Optional<LeaderInfo> leader = co_await timeoutError(
	    retryBrokenPromise(coordinator.leaderStream, GetLeaderRequest(clusterKey, UID()), TaskPriority::CoordinatorRequest),
	    10);
	checks->expect(leader.present() && leader.get().serializedInfo.size() > 0, "leader by address");
	ScopedFlowKnob<bool> cache(&FlowKnobs::ENABLE_COORDINATOR_DNS_CACHE, true);
	g_networkConnections->dnsCache.add("coordinator.test", std::to_string(port), {address});
	Optional<LeaderInfo> byName = co_await timeoutError(
	    retryGetReplyFromHostname(GetLeaderRequest(clusterKey, UID()), Hostname("coordinator.test", std::to_string(port), false),
	                              WLTOKEN_LEADER, TaskPriority::CoordinatorRequest),
	    10);
	checks->expect(byName.present() && byName.get() == leader.get(), "leader by host name");

	// A poll that knows the current change id is held by the coordinator.
	Future<Optional<LeaderInfo>> poll = coordinator.leaderStream.getReply(GetLeaderRequest(clusterKey, leader.get().changeID));

#ifdef LEADER_LOOPBACK_PUBLISHES
	// The published interface, decoded through the variable that callers hold: one wake-up.
	auto serializedInfo = makeReference<AsyncVar<Value>>();
	auto known = makeReference<AsyncVar<Optional<ClusterInterface>>>();
	Future<Void> reading = asyncDeserializeClusterInterface(serializedInfo, known);
	Future<Void> changed = known->onChange();
	serializedInfo->set(leader.get().serializedInfo);
	checks->expect(changed.isReady() && known->get().present() && known->get().get().clusterStatus.isRemote(),
	               "controller known from the leader record");
	if (known->get().present()) {
		StatusRequest published;
		ErrorOr<StatusReply> reply = co_await timeoutError(known->get().get().clusterStatus.tryGetReply(published), 10);
		checks->expect(reply.present() && reply.get().statusObject.is_object(), "status through the published interface");
	}
#endif

	// Leader monitoring through a forward: the file names the coordinator with the moved key.
	{
		TraceEventCapture capture;
		ScratchDirectory scratch;
		const std::string reached = "loopback:1@127.0.0.1:" + std::to_string(port);
		Reference<IClusterConnectionRecord> record = makeReference<ClusterConnectionFile>(
		    scratch / "qvn.cluster", ClusterConnectionString("moved:1@127.0.0.1:" + std::to_string(port)));
		co_await record->persist();
		auto serialized = makeReference<AsyncVar<Value>>();
		Future<Void> monitoring = monitorLeaderInternal(record, serialized);
		const Value expected = leader.get().serializedInfo;
		const double waited = co_await pollUntil([&] { return serialized->get() == expected; }, 10);
		checks->expect(waited >= 0, "leader published through a forward");
		checks->expect(scratch.read("qvn.cluster") == std::string(ClusterConnectionFile::header) + reached + "\n",
		               "cluster file rewritten with the string reached");
		checks->expect(capture.eventsOfType("IncorrectClusterFileContentsAtConnection").size() == 1 &&
		                   capture.eventsOfType("MonitorLeaderForwarding").size() == 1,
		               "forward and rewrite traced once");
	}

	// The controller's streams.
	const RequestStream<StatusRequest> clusterStatus(wellKnownEndpointAt(address, WLTOKEN_TEST_STATUS));
	const RequestStream<GetClientWorkersRequest> getClientWorkers(wellKnownEndpointAt(address, WLTOKEN_TEST_WORKERS));
	const RequestStream<ForceRecoveryRequest> forceRecovery(wellKnownEndpointAt(address, WLTOKEN_TEST_RECOVERY));

	StatusRequest statusRequest;
	ErrorOr<StatusReply> status = co_await timeoutError(clusterStatus.tryGetReply(statusRequest), 10);
	checks->expect(status.present() && status.get().statusObject.is_object(), "status is a JSON object");

	std::vector<ClientWorkerInterface> workers =
	    co_await timeoutError(getClientWorkers.getReply(GetClientWorkersRequest()), 10);
	checks->expect(workers.size() == 1 && workers[0].address() == address && workers[0].reboot.isRemote() &&
	                   workers[0].profiler.isRemote() && workers[0].setFailureInjection.isRemote(),
	               "worker list");
	if (workers.size() == 1) {
		// The stored form (three endpoints in binary form) names the same streams.
		const ClientWorkerInterface stored = ClientWorkerInterface::fromValue(workers[0].toValue());
		checks->expect(stored.reboot.getEndpoint() == workers[0].reboot.getEndpoint() &&
		                   stored.profiler.getEndpoint() == workers[0].profiler.getEndpoint() &&
		                   stored.setFailureInjection.getEndpoint() == workers[0].setFailureInjection.getEndpoint(),
		               "worker interface through its stored form");
		workers[0].reboot.send(RebootRequest(false, false, 0));
		int reboots = -1;
		for (int attempt = 0; attempt < 100 && reboots < 1; ++attempt) {
			reboots = co_await rebootsReported(clusterStatus);
			if (reboots < 1) co_await delay(0.01);
		}
		checks->expect(reboots == 1, "reboot delivered");
	}

	CheckDescriptorMutableReply mutableReply =
	    co_await timeoutError(coordinator.descriptorCheckStream.getReply(CheckDescriptorMutableRequest()), 10);
	checks->expect(mutableReply.isMutable, "description check at index 12");
	CheckDescriptorMutableReply byNameReply = co_await timeoutError(
	    checkDescriptorMutable(ClientLeaderRegInterface(Hostname("coordinator.test", std::to_string(port), false))), 10);
	checks->expect(byNameReply.isMutable, "description check of a coordinator named by host name");

	ErrorOr<Void> refused = co_await errorOr(timeoutError(forceRecovery.getReply(ForceRecoveryRequest()), 10));
	checks->expect(refused.isError() && refused.getError().code() == error_code_unsupported_operation,
	               "unserved stream answers unsupported_operation");
	checks->expect(!poll.isReady(), "long poll held while the change id is current");

	// Failure paths: a request to a dead address is lost; once the failure monitor knows the
	// address failed, nothing more is sent and the loss is reported at once. A name that does not
	// resolve is lookup_failed.
	const NetworkAddress dead(IPAddress(0x7F000001), 1, true, false);
	RequestStream<StatusRequest> deadStream(wellKnownEndpointAt(dead, WLTOKEN_TEST_STATUS));
	StatusRequest firstRequest;
	ErrorOr<StatusReply> first = co_await timeoutError(deadStream.tryGetReply(firstRequest), 30);
	checks->expect(first.isError() && first.getError().code() == error_code_request_maybe_delivered,
	               "dead endpoint: request_maybe_delivered");
	for (int attempt = 0; attempt < 500 && !IFailureMonitor::failureMonitor().addressState(dead).isFailed(); ++attempt)
		co_await delay(0.01);
	StatusRequest secondRequest;
	Future<ErrorOr<StatusReply>> lost = deadStream.tryGetReply(secondRequest);
	checks->expect(lost.isReady() && lost.get().isError() &&
	                   lost.get().getError().code() == error_code_request_maybe_delivered,
	               "failed endpoint: request_maybe_delivered at once, nothing sent");
	ErrorOr<Optional<LeaderInfo>> unresolved = co_await timeoutError(
	    tryGetReplyFromHostname(GetLeaderRequest(clusterKey, UID()), Hostname("unresolvable.invalid", "1", false),
	                            WLTOKEN_LEADER, TaskPriority::CoordinatorRequest),
	    30);
	checks->expect(unresolved.isError() && unresolved.getError().code() == error_code_lookup_failed,
	               "unresolvable name: lookup_failed");
	co_return Void();
}

} // namespace

int runLeaderChecks() {
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	ServerProcess server("/proc/self/exe");
	if (!server.start()) {
		std::printf("FAIL: the server process did not start\n");
		return 1;
	}
	FlowTransport::createInstance(true, 2, WLTOKEN_TEST_COUNT);
	Checks checks;
	Future<Optional<Void>> done = stopAfter(runChecks(&checks, server.port()));
	g_network->runLoop();
	server.kill();
	if (!done.isReady() || !done.get().present()) ++checks.failures;
	std::printf("%d failed\n", checks.failures);
	return checks.failures ? 1 : 0;
}
