// A request and its reply through a local request stream (the typed queue, the reply state and
// the waiting actors of getReply) against a bare promise/future pair carrying the same reply.
// Goal: at most 3x the time per round trip.
#include "RatioReporter.h"
#include <benchmark/benchmark.h>

#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace {

void ensureNetwork() {
	if (g_network) return;
	g_network = newNet2();
	FlowTransport::createInstance(true, 1, WLTOKEN_DESCRIPTOR_CHECK + 1);
}

Future<Void> answerChecks(FutureStream<CheckDescriptorMutableRequest> requests) {
	while (true) {
		CheckDescriptorMutableRequest request = co_await requests;
		request.reply.send(CheckDescriptorMutableReply(true));
	}
}

void BM_LocalRequestReply(benchmark::State& state) {
	ensureNetwork();
	RequestStream<CheckDescriptorMutableRequest> stream;
	Future<Void> server = answerChecks(stream.getFuture());
	for (auto _ : state) {
		Future<CheckDescriptorMutableReply> reply = stream.getReply(CheckDescriptorMutableRequest());
		benchmark::DoNotOptimize(reply.get().isMutable);
	}
}
BENCHMARK(BM_LocalRequestReply);

void BM_PromiseFuturePair(benchmark::State& state) {
	for (auto _ : state) {
		Promise<CheckDescriptorMutableReply> promise;
		Future<CheckDescriptorMutableReply> reply = promise.getFuture();
		promise.send(CheckDescriptorMutableReply(true));
		benchmark::DoNotOptimize(reply.get().isMutable);
	}
}
BENCHMARK(BM_PromiseFuturePair);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {{"local request round trip", "BM_LocalRequestReply", "BM_PromiseFuturePair", 3.0}});
}
