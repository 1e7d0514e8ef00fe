// Read-version round trips over loopback: a client that learnt a read-version proxy from the
// client database information (proxy_loopback's server mode, bin/ beside bench/) keeps a number
// of requests in flight, against the raw TCP echo of messages of the request's size with the same
// number in flight. Goal: at most 1.5x the time per round trip.
#include <benchmark/benchmark.h>

#include <climits>
#include <csignal>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

#include "RatioReporter.h"
#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/platform/ThreadHelper.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "support/RawTcpEcho.h"
#include "support/ServerProcess.h"
#include "support/WireMessage.h"

namespace {

constexpr int requestsPerIteration = 1024;

std::string serverProgram() {
	char path[PATH_MAX];
	const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
	std::string self(path, n > 0 ? size_t(n) : 0);
	return self.substr(0, self.rfind('/')) + "/../bin/proxy_loopback";
}

GetReadVersionRequest readVersionRequest() {
	return GetReadVersionRequest(SpanContext(), 1, GrvPriority::Default, invalidVersion);
}

Future<Void> readVersionBatch(RequestStream<GetReadVersionRequest, true> grv, int inflight) {
	std::deque<Future<GetReadVersionReply>> pending;
	for (int i = 0; i < requestsPerIteration + inflight; ++i) {
		if (int(pending.size()) == inflight || i >= requestsPerIteration) {
			Future<GetReadVersionReply> oldest = pending.front();
			pending.pop_front();
			GetReadVersionReply reply = co_await oldest;
			benchmark::DoNotOptimize(reply.version);
		}
		if (i < requestsPerIteration) pending.push_back(grv.getReply(readVersionRequest()));
	}
	co_return Void();
}

Uncancellable runBatch(RequestStream<GetReadVersionRequest, true> grv, int inflight, std::promise<void>* done) {
	Future<Void> batch = readVersionBatch(grv, inflight);
	co_await batch;
	done->set_value();
}

// Learns the proxy from the server's client information, and the size of a request on the wire,
// on the network thread.
Uncancellable learnProxy(uint16_t port, RequestStream<GetReadVersionRequest, true>** grv, int* requestSize,
                         std::promise<void>* done) {
	*requestSize = writeMessage(readVersionRequest()).size();
	const RequestStream<OpenDatabaseCoordRequest, true> clientInfo(Endpoint(
	    NetworkAddressList{ NetworkAddress(IPAddress(0x7F000001), port), {} }, wellKnownToken(WLTOKEN_CLIENT_INFO)));
	OpenDatabaseCoordRequest request;
	Future<CachedSerialization<ClientDBInfo>> reply = clientInfo.getReply(request);
	CachedSerialization<ClientDBInfo> info = co_await reply;
	if (!info.read().grvProxies.empty())
		*grv = new RequestStream<GetReadVersionRequest, true>(info.read().grvProxies[0].getConsistentReadVersion);
	done->set_value();
}

// One network and transport for the whole program, on a thread of its own; batches are handed to
// it through the loop's cross-thread wake-up, so it sleeps while the baseline runs.
class ProxyClient {
public:
	static ProxyClient& instance() {
		static ProxyClient client;
		return client;
	}
	bool ready() const { return grv != nullptr; }
	int size() const { return requestSize; }
	void run(int inflight) {
		std::promise<void> done;
		std::future<void> isDone = done.get_future();
		onMainThreadVoid([this, inflight, &done] { runBatch(*grv, inflight, &done); });
		isDone.wait();
	}

private:
	ProxyClient() : server(serverProgram()) {
		if (!server.start()) return;
		std::promise<void> running;
		std::future<void> isRunning = running.get_future();
		std::thread([this, &running] {
			g_network = newNet2();
			FlowTransport::createInstance(true, 1, WLTOKEN_CLIENT_INFO + 1);
			learnProxy(server.port(), &grv, &requestSize, &running);
			g_network->runLoop();
		}).detach();
		isRunning.wait();
	}

	ServerProcess server;
	RequestStream<GetReadVersionRequest, true>* grv = nullptr; // used on the network thread only
	int requestSize = 0;
};

void BM_ReadVersionRoundTrip(benchmark::State& state) {
	ProxyClient& client = ProxyClient::instance();
	if (!client.ready()) return state.SkipWithError("proxy_loopback server did not answer");
	for (auto _ : state)
		client.run(int(state.range(0)));
	state.SetItemsProcessed(state.iterations() * requestsPerIteration);
}

// Messages of the size a read-version request takes on the wire.
void BM_RawTcpEchoOfRequestSize(benchmark::State& state) {
	ProxyClient& client = ProxyClient::instance();
	if (!client.ready()) return state.SkipWithError("proxy_loopback server did not answer");
	const int size = client.size();
	RawTcpEcho echo;
	for (auto _ : state)
		echo.run(size, int(state.range(0)), requestsPerIteration);
	state.SetItemsProcessed(state.iterations() * requestsPerIteration);
}

void inflightArguments(benchmark::internal::Benchmark* b) {
	b->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ReadVersionRoundTrip)->Apply(inflightArguments);
BENCHMARK(BM_RawTcpEchoOfRequestSize)->Apply(inflightArguments);

int main(int argc, char** argv) {
	signal(SIGPIPE, SIG_IGN);
	return runBenchmarks(argc, argv,
	                     { { "read versions, 1 in flight", "BM_ReadVersionRoundTrip/1/real_time",
	                         "BM_RawTcpEchoOfRequestSize/1/real_time", 1.5 },
	                       { "read versions, 32 in flight", "BM_ReadVersionRoundTrip/32/real_time",
	                         "BM_RawTcpEchoOfRequestSize/32/real_time", 1.5 } });
}
