// The test cluster's process: network, transport, signals and the start-up handshake with
// whoever started it (the READY line on stdout).
#include "TestClusterServe.h"

#include "TestCluster.h"
#include "TestClusterControl.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/TimedActors.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceSetup.h"
#include "flow/util/Hex.h"
#include "qvnclient/crypto/CryptoRandom.h"
#include "qvnclient/connection/ClusterConnectionFile.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace testcluster {

namespace {

std::atomic<bool> stopRequested{ false };

void onStopSignal(int) {
	stopRequested = true;
}

bool writeClusterFile(const std::string& path, const std::string& connectionString) {
	const std::string temporary = path + ".tmp";
	{
		std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
		out << ClusterConnectionFile::header << connectionString << "\n";
		out.flush();
		if (!out) return false;
	}
	return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Stops the loop soon after a signal; the handler itself only sets a flag.
Future<Void> stopOnSignal() {
	while (!stopRequested) {
		Future<Void> tick = delay(0.05);
		co_await tick;
	}
	g_network->stop();
	co_return Void();
}

struct StartOutcome {
	int status = 0;
};

// A start-up failure: says why on stderr and ends the loop with status 1.
void failStart(StartOutcome* outcome, const std::string& problem) {
	std::fprintf(stderr, "qvn_testcluster: %s\n", problem.c_str());
	outcome->status = 1;
	g_network->stop();
}

Future<Void> serve(TestClusterOptions options, TestClusterConfig config, StartOutcome* outcome) {
	NetworkAddress address;
	try {
		address = NetworkAddress::parse(options.listen);
	} catch (...) {
		failStart(outcome, "invalid listen address `" + options.listen + "'");
		co_return Void();
	}
	address.flags &= ~NetworkAddress::FLAG_PRIVATE;
	Future<Void> listening = FlowTransport::transport().bind(address, address);
	if (listening.isError()) {
		failStart(outcome, "cannot listen on " + options.listen + ": " + listening.getError().what());
		co_return Void();
	}
	const NetworkAddress bound = FlowTransport::transport().getLocalAddress();
	if (!options.logDir.empty())
		startTraceLogging(bound, 10 << 20, 100 << 20, options.logDir, "trace", "", "", ".tmp");
	TestCluster cluster(std::move(config), bound);
	cluster.start();
	const std::string connectionString = cluster.connectionString();
	if (!writeClusterFile(options.clusterFile, connectionString)) {
		failStart(outcome, "cannot write the cluster file " + options.clusterFile);
		co_return Void();
	}
	// The control token guards the test controls; it comes from the secure source, not the seed.
	uint8_t token[16];
	fillCryptoRandomBytes(token, sizeof(token));
	std::printf("READY %s control=%s/%s\n", connectionString.c_str(), bound.toString().c_str(),
	            toHex(token, sizeof(token)).c_str());
	std::fflush(stdout);
	Future<Void> stopping = stopOnSignal();
	Future<Void> control = serveTestClusterControl(&cluster, toHex(token, sizeof(token)));
	co_await listening;
	co_return Void();
}

} // namespace

int runTestCluster(const TestClusterOptions& options) {
	TestClusterConfig config;
	config.clusterKey = options.clusterKey;
	config.storageServers = options.storageServers;
	config.replication = options.replication;
	config.grvProxies = options.grvProxies;
	config.commitProxies = options.commitProxies;
	config.shardBoundaries = options.shardBoundaries;
	config.core.startVersion = options.startVersion;
	for (const auto& [name, value] : options.knobs) {
		if (auto problem = config.applyKnob(name, value)) {
			std::fprintf(stderr, "qvn_testcluster: %s\n%s", problem->c_str(), testClusterUsage());
			return 2;
		}
	}
	if (options.versionsPerSecond) config.core.versionsPerSecond = *options.versionsPerSecond;
	std::signal(SIGTERM, onStopSignal);
	std::signal(SIGINT, onStopSignal);
	std::signal(SIGPIPE, SIG_IGN);
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	seedDeterministicRandom(int32_t(options.seed));
	FlowTransport::createInstance(false, 1, 25);
	StartOutcome outcome;
	Future<Void> serving = serve(options, std::move(config), &outcome);
	g_network->runLoop();
	if (isTraceLoggingOn()) stopTraceLogging();
	return outcome.status;
}

} // namespace testcluster
