// Two-process echo over loopback through the transport (request streams, framing, checksums,
// delivery, reply promises) against a raw TCP echo of length-prefixed messages over the same
// loopback, with the same sizes and the same number in flight: its client writes from the
// benchmark thread and reads on a second thread, its server is a forked process echoing each
// message on one connection, and the transport's network thread sleeps while it runs. Goals: at least 0.5x the bytes
// per second for messages of 4 KiB and up, at least 0.3x at 64 B with 256 in flight (ratios of
// times per iteration: at most 2x and 3.33x). The transport's server is rpc_loopback's server mode
// (bin/ beside bench/).
#include <benchmark/benchmark.h>

#include <climits>
#include <csignal>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/EchoInterface.h"
#include "support/RawTcpEcho.h"
#include "support/ServerProcess.h"
#include "RatioReporter.h"
#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/platform/ThreadHelper.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/rpc/RequestStream.h"

namespace {

constexpr int messagesPerIteration = 1024;

std::string serverProgram() {
	char path[PATH_MAX];
	const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
	std::string self(path, n > 0 ? size_t(n) : 0);
	return self.substr(0, self.rfind('/')) + "/../bin/rpc_loopback";
}

// Echoes messagesPerIteration messages of `size` bytes with at most `inflight` outstanding.
Future<Void> echoBatch(RequestStream<EchoRequest> echo, Standalone<StringRef> payload, int inflight) {
	std::deque<Future<EchoReply>> pending;
	for (int i = 0; i < messagesPerIteration + inflight; ++i) {
		if (int(pending.size()) == inflight || i >= messagesPerIteration) {
			Future<EchoReply> oldest = pending.front();
			pending.pop_front();
			EchoReply reply = co_await oldest;
			benchmark::DoNotOptimize(reply);
		}
		if (i < messagesPerIteration) {
			EchoRequest request;
			request.payload = payload;
			pending.push_back(echo.getReply(request));
		}
	}
	co_return Void();
}

// Runs one batch on the network thread and tells the benchmark thread when it is done.
Uncancellable runBatch(RequestStream<EchoRequest> echo, int size, int inflight, std::promise<void>* done) {
	const Standalone<StringRef> payload(std::string(size, 'x'));
	Future<Void> batch = echoBatch(echo, payload, inflight);
	co_await batch;
	done->set_value();
}

// The transport's client: one network and transport for the whole program (a loop runs once), on
// a thread of its own. Each batch is handed to it through the loop's own cross-thread wake-up, so
// between batches (and while the raw-TCP baseline runs) the thread sleeps instead of polling.
class TransportClient {
public:
	static TransportClient& instance() {
		static TransportClient client;
		return client;
	}
	bool ready() const { return started; }
	void run(int size, int inflight) {
		std::promise<void> done;
		std::future<void> isDone = done.get_future();
		onMainThreadVoid([this, size, inflight, &done] { runBatch(*echo, size, inflight, &done); });
		isDone.wait();
	}

private:
	TransportClient() : server(serverProgram()) {
		started = server.start();
		if (!started) return;
		std::promise<void> running;
		std::future<void> isRunning = running.get_future();
		std::thread([this, &running] {
			g_network = newNet2();
			FlowTransport::createInstance(true, 1, WLTOKEN_LOOPBACK_DROP + 1);
			// Made and used on the network thread only.
			echo = new RequestStream<EchoRequest>(
			    Endpoint(NetworkAddressList{NetworkAddress(IPAddress(0x7F000001), server.port()), {}},
			             wellKnownToken(WLTOKEN_LOOPBACK_ECHO)));
			running.set_value();
			g_network->runLoop();
		}).detach();
		isRunning.wait();
	}

	ServerProcess server;
	bool started = false;
	RequestStream<EchoRequest>* echo = nullptr; // lives as long as the network thread
};

void BM_TransportEcho(benchmark::State& state) {
	const int size = int(state.range(0)), inflight = int(state.range(1));
	TransportClient& client = TransportClient::instance();
	if (!client.ready()) return state.SkipWithError("rpc_loopback server did not start");
	for (auto _ : state)
		client.run(size, inflight);
	state.SetBytesProcessed(state.iterations() * messagesPerIteration * int64_t(size) * 2);
}

void BM_RawTcpEcho(benchmark::State& state) {
	const int size = int(state.range(0)), inflight = int(state.range(1));
	RawTcpEcho echo;
	for (auto _ : state)
		echo.run(size, inflight, messagesPerIteration);
	state.SetBytesProcessed(state.iterations() * messagesPerIteration * int64_t(size) * 2);
}

void echoArguments(benchmark::internal::Benchmark* b) {
	b->Args({64, 256})->Args({4096, 16})->Args({65536, 16})->Args({1 << 20, 4});
	b->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_TransportEcho)->Apply(echoArguments);
BENCHMARK(BM_RawTcpEcho)->Apply(echoArguments);

int main(int argc, char** argv) {
	signal(SIGPIPE, SIG_IGN);
	return runBenchmarks(
	    argc, argv,
	    {{"echo 64 B, 256 in flight", "BM_TransportEcho/64/256/real_time", "BM_RawTcpEcho/64/256/real_time", 1 / 0.3},
	     {"echo 4 KiB, 16 in flight", "BM_TransportEcho/4096/16/real_time", "BM_RawTcpEcho/4096/16/real_time", 2.0},
	     {"echo 64 KiB, 16 in flight", "BM_TransportEcho/65536/16/real_time", "BM_RawTcpEcho/65536/16/real_time", 2.0},
	     {"echo 1 MiB, 4 in flight", "BM_TransportEcho/1048576/4/real_time", "BM_RawTcpEcho/1048576/4/real_time",
	      2.0}});
}
