// The loopback test's checks, in order: ping; echo at the sizes around the first buffer boundary
// and the large-packet threshold; 1000 pipelined requests; an unknown stream token; a dropped
// reply promise; a killed server (failure detection, then the reliable resend answered after a
// restart); a stopped server (connection timeout). Each wait is bounded. The same checks run over
// plain TCP or TLS.
#include "LoopbackChecks.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "LoopbackTLS.h"
#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/actor/TimedActors.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/transport/PingRequest.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "support/EchoInterface.h"
#include "support/ServerProcess.h"
#include "support/WaitUntil.h"

namespace {

struct Checks {
	int failures = 0;
	void expect(bool ok, const std::string& what) {
		std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
		std::fflush(stdout);
		if (!ok) ++failures;
	}
};

Endpoint serverEndpoint(const NetworkAddress& address, UID token) {
	return Endpoint(NetworkAddressList{address, {}}, token);
}

EchoRequest echoOf(int size, int32_t index = 0) {
	EchoRequest request;
	std::string bytes(size, '\0');
	for (int i = 0; i < size; ++i)
		bytes[i] = char('a' + (i * 7 + index) % 26);
	request.payload = Standalone<StringRef>(StringRef(bytes));
	request.index = index;
	return request;
}

// Records the order in which replies complete.
Future<Void> noteCompletion(Future<EchoReply> reply, std::vector<int32_t>* order) {
	EchoReply value = co_await reply;
	order->push_back(value.index);
	co_return Void();
}

Future<Void> runChecks(Checks* checks, ServerProcess* server, bool tls) {
	const uint16_t port = server->port();
	const NetworkAddress address(IPAddress(0x7F000001), port, true, tls);
	RequestStream<EchoRequest> echo(serverEndpoint(address, wellKnownToken(WLTOKEN_LOOPBACK_ECHO)));
	RequestStream<EchoRequest> drop(serverEndpoint(address, wellKnownToken(WLTOKEN_LOOPBACK_DROP)));
	RequestStream<PingRequest> ping(serverEndpoint(address, wellKnownToken(WLTOKEN_PING_PACKET)));

	ErrorOr<Void> pong = co_await errorOr(timeoutError(ping.getReply(PingRequest()), 10));
	checks->expect(pong.present(), "ping answered");

	for (int size : {0, 16335, 16336, 16337, 1 << 20, (2 << 20) + 1}) {
		EchoRequest request = echoOf(size);
		ErrorOr<EchoReply> reply = co_await errorOr(timeoutError(echo.getReply(request), 10));
		checks->expect(reply.present() && reply.get().payload == request.payload,
		               "echo of " + std::to_string(size) + " bytes");
	}

	std::vector<int32_t> order;
	std::vector<Future<Void>> pipelined;
	for (int32_t i = 0; i < 1000; ++i)
		pipelined.push_back(noteCompletion(echo.getReply(echoOf(16, i)), &order));
	const double pipelineTime = co_await pollUntil([&]() { return order.size() == 1000; }, 20);
	bool inOrder = pipelineTime >= 0;
	for (int32_t i = 0; inOrder && i < 1000; ++i)
		inOrder = order[i] == i;
	checks->expect(inOrder, "1000 pipelined requests answered in order");

	{
		TraceEventCapture capture;
		const UID unknown(deterministicRandom()->randomUID().first() | 1, 0x7FFFFFF0);
		RequestStream<EchoRequest> nowhere(serverEndpoint(address, unknown));
		ErrorOr<ErrorOr<EchoReply>> tried = co_await errorOr(timeoutError(nowhere.tryGetReply(echoOf(8)), 10));
		checks->expect(tried.present() && tried.get().isError() &&
		                   tried.get().getError().code() == error_code_request_maybe_delivered,
		               "unknown stream token: tryGetReply gives request_maybe_delivered");
		checks->expect(!capture.eventsOfType("EndpointNotFound").empty(), "unknown stream token: EndpointNotFound");
	}

	ErrorOr<EchoReply> dropped = co_await errorOr(timeoutError(drop.getReply(echoOf(8)), 10));
	checks->expect(dropped.isError() && dropped.getError().code() == error_code_broken_promise,
	               "dropped reply promise gives broken_promise");

	IFailureMonitor& monitor = IFailureMonitor::failureMonitor();
	server->kill();
	const double detection = co_await pollUntil([&]() { return monitor.addressState(address).isFailed(); }, 20);
	const double expected = FLOW_KNOBS->FAILURE_DETECTION_DELAY;
	std::printf("address failed %.2f s after SIGKILL (FAILURE_DETECTION_DELAY %.0f s)\n", detection, expected);
	checks->expect(detection >= expected - 0.5 && detection <= expected + 3,
	               "killed server's address fails after FAILURE_DETECTION_DELAY");

	Future<EchoReply> resent = echo.getReply(echoOf(64, 7));
	co_await delay(0.5);
	const bool restarted = server->start(port);
	checks->expect(restarted, "server restarted on its port");
	ErrorOr<EchoReply> answered = co_await errorOr(timeoutError(resent, 15));
	checks->expect(answered.present() && answered.get().index == 7, "reliable resend answered after the restart");

	{
		TraceEventCapture capture;
		server->signal(SIGSTOP);
		const double timeout =
		    co_await pollUntil([&]() { return !capture.eventsOfType("ConnectionTimeout").empty(); }, 10);
		std::printf("ConnectionTimeout %.2f s after SIGSTOP\n", timeout);
		checks->expect(timeout >= 1.0 && timeout <= 5.0, "stopped server: ConnectionTimeout in about 3 s");
	}
	server->kill();
	co_return Void();
}

} // namespace

int runLoopbackChecks(bool tls) {
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	Optional<LoopbackTLS> credentials;
	if (tls) credentials.emplace();
	ServerProcess server("/proc/self/exe", tls);
	if (!server.start()) {
		std::printf("FAIL: the server process did not start\n");
		return 1;
	}
	FlowTransport::createInstance(true, 2, WLTOKEN_LOOPBACK_DROP + 1);
	Checks checks;
	Future<Optional<Void>> done = stopAfter(runChecks(&checks, &server, tls));
	g_network->runLoop();
	server.kill();
	if (!done.isReady() || !done.get().present()) ++checks.failures;
	std::printf("%d failed\n", checks.failures);
	return checks.failures ? 1 : 0;
}
