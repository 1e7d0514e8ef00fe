// The test cluster's serving rates over loopback against the transport's own echo rate, with the
// same number of requests in flight from one client network thread: point reads (goal: at least
// 0.5x the echo rate, a time ratio of at most 2) and one-key commits (at least 0.25x, at most 4).
// The servers are qvn_testcluster and rpc_loopback's server mode, both in bin/ beside bench/.
#include <benchmark/benchmark.h>

#include <climits>
#include <csignal>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

#include "RatioReporter.h"
#include "RawClusterClient.h"
#include "TestClusterProcess.h"
#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/platform/ThreadHelper.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "support/EchoInterface.h"
#include "support/ServerProcess.h"

namespace {

constexpr int requestsPerIteration = 1024;
constexpr int inFlight = 64;

std::string binProgram(const char* name) {
	char path[PATH_MAX];
	const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
	std::string self(path, n > 0 ? size_t(n) : 0);
	return self.substr(0, self.rfind('/')) + "/../bin/" + name;
}

enum class Work { Echo, Read, Commit };

// Keeps `inFlight` requests outstanding until requestsPerIteration are answered.
template <class Send>
Future<Void> pipelined(Send send) {
	std::deque<Future<Void>> pending;
	for (int i = 0; i < requestsPerIteration + inFlight; ++i) {
		if (int(pending.size()) == inFlight || i >= requestsPerIteration) {
			Future<Void> oldest = pending.front();
			pending.pop_front();
			co_await oldest;
		}
		if (i < requestsPerIteration) pending.push_back(send(i));
	}
	co_return Void();
}

Future<Void> echoOnce(RequestStream<EchoRequest> echo) {
	EchoRequest request;
	request.payload = Standalone<StringRef>(std::string(64, 'x'));
	Future<EchoReply> reply = echo.getReply(request);
	co_await reply;
	co_return Void();
}

Future<Void> readOnce(StorageServerInterface server, Version version) {
	GetValueRequest request;
	request.key = Key("bench"_sr);
	request.version = version;
	Future<GetValueReply> reply = server.getValue.getReply(request);
	GetValueReply value = co_await reply;
	benchmark::DoNotOptimize(value);
	co_return Void();
}

Future<Void> commitOnce(testcluster::RawClusterClient* client, Version snapshot, int i) {
	testcluster::RawCommit commit;
	commit.snapshot = snapshot;
	commit.set("bench/" + std::to_string(i), "v");
	Future<CommitID> committed = client->commit(commit);
	co_await committed;
	co_return Void();
}

Future<Void> runWork(Work work, RequestStream<EchoRequest> echo, testcluster::RawClusterClient* client,
                     StorageServerInterface reader) {
	if (work == Work::Echo) {
		Future<Void> done = pipelined([&](int) { return echoOnce(echo); });
		co_await done;
		co_return Void();
	}
	GetReadVersionReply grv = co_await client->readVersion();
	const Version version = grv.version;
	if (work == Work::Read) {
		Future<Void> done = pipelined([&](int) { return readOnce(reader, version); });
		co_await done;
	} else {
		Future<Void> done = pipelined([&](int i) { return commitOnce(client, version, i); });
		co_await done;
	}
	co_return Void();
}

Uncancellable runBatch(Work work, RequestStream<EchoRequest> echo, testcluster::RawClusterClient* client,
                       StorageServerInterface reader, std::promise<void>* done) {
	Future<Void> batch = runWork(work, echo, client, reader);
	co_await batch;
	done->set_value();
}

Future<Void> setUp(testcluster::RawClusterClient* client, StorageServerInterface* reader, std::promise<bool>* ready) {
	Optional<Error> err;
	try {
		co_await client->refresh();
		GetReadVersionReply grv = co_await client->readVersion();
		testcluster::RawCommit seed;
		seed.snapshot = grv.version;
		seed.set("bench", std::string(64, 'v'));
		co_await client->commit(seed);
		std::vector<StorageServerInterface> team = co_await client->serversOf("bench");
		*reader = team.at(0);
	} catch (...) {
		err = currentError();
	}
	ready->set_value(!err.present());
	co_return Void();
}

// One client network thread for the whole program; each batch is handed to it through the loop's
// cross-thread wake-up.
class BenchClient {
public:
	static BenchClient& instance() {
		static BenchClient client;
		return client;
	}
	bool ready() const { return started; }
	void run(Work work) {
		std::promise<void> done;
		std::future<void> isDone = done.get_future();
		onMainThreadVoid([this, work, &done] { runBatch(work, *echo, client, *reader, &done); });
		isDone.wait();
	}

private:
	BenchClient() : echoServer(binProgram("rpc_loopback")), cluster({}, binProgram("qvn_testcluster")) {
		if (!echoServer.start() || !cluster.start()) return;
		const std::string connection = cluster.connectionString();
		const NetworkAddress address = NetworkAddress::parse(connection.substr(connection.find('@') + 1));
		std::promise<bool> set;
		std::future<bool> isSet = set.get_future();
		std::thread([this, address, &set] {
			g_network = newNet2();
			FlowTransport::createInstance(true, 1, WLTOKEN_LOOPBACK_DROP + 1);
			echo = new RequestStream<EchoRequest>(
			    Endpoint(NetworkAddressList{ NetworkAddress(IPAddress(0x7F000001), echoServer.port()), {} },
			             wellKnownToken(WLTOKEN_LOOPBACK_ECHO)));
			client = new testcluster::RawClusterClient(address);
			reader = new StorageServerInterface();
			Future<Void> preparing = setUp(client, reader, &set);
			g_network->runLoop();
		}).detach();
		started = isSet.get();
	}

	ServerProcess echoServer;
	testcluster::TestClusterProcess cluster;
	bool started = false;
	// Made and used on the network thread only; they live as long as it.
	RequestStream<EchoRequest>* echo = nullptr;
	testcluster::RawClusterClient* client = nullptr;
	StorageServerInterface* reader = nullptr;
};

void runBench(benchmark::State& state, Work work) {
	BenchClient& client = BenchClient::instance();
	if (!client.ready()) return state.SkipWithError("the servers did not start");
	for (auto _ : state)
		client.run(work);
	state.SetItemsProcessed(state.iterations() * requestsPerIteration);
}

void BM_TransportEcho64(benchmark::State& state) {
	runBench(state, Work::Echo);
}
void BM_ClusterPointRead(benchmark::State& state) {
	runBench(state, Work::Read);
}
void BM_ClusterOneKeyCommit(benchmark::State& state) {
	runBench(state, Work::Commit);
}

} // namespace

BENCHMARK(BM_TransportEcho64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterPointRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterOneKeyCommit)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
	signal(SIGPIPE, SIG_IGN);
	return runBenchmarks(argc, argv,
	                     { { "point reads, 64 in flight", "BM_ClusterPointRead/real_time", "BM_TransportEcho64/real_time", 2.0 },
	                       { "one-key commits, 64 in flight", "BM_ClusterOneKeyCommit/real_time",
	                         "BM_TransportEcho64/real_time", 4.0 } });
}
