// `qvn_testcluster load`: a load client for end-to-end runs. Its actors each repeat, for the
// given seconds, one transaction that reads and increments a shared counter (so they conflict)
// and inserts a key of its own; at the end it checks that every acknowledged insert is readable
// and prints "acknowledged N counter C" (C: the counter's value then).
#include <cstdio>
#include <string>
#include <vector>

#include "RawClusterClient.h"
#include "TestClusterLoad.h"
#include "TestClusterOptions.h"
#include "flow/actor/Actor.h"
#include "flow/actor/ActorCollection.h"
#include "flow/actor/Error.h"
#include "flow/actor/WaitForAll.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace testcluster {

namespace {

const std::string counterKey = "load/counter";

struct LoadState {
	RawClusterClient* client;
	std::string name;
	double until = 0;
	int64_t acknowledged = 0;
	std::vector<std::string> inserted;
	int failures = 0;
};

int64_t counterValue(const Optional<std::string>& value) {
	int64_t n = 0;
	if (value.present())
		for (size_t i = 0; i < value.get().size() && i < 8; ++i) n |= int64_t(uint8_t(value.get()[i])) << (8 * i);
	return n;
}

Future<Void> loadActor(LoadState* state, int actor) {
	int next = 0;
	while (now() < state->until) {
		Optional<Error> err;
		try {
			GetReadVersionReply grv = co_await state->client->readVersion();
			const std::string key = "load/insert/" + state->name + "/" + std::to_string(actor) + "/" + std::to_string(next);
			RawCommit commit;
			commit.snapshot = grv.version;
			commit.read(counterKey, counterKey + std::string(1, '\0'));
			commit.atomic(MutationRef::AddValue, counterKey, std::string("\x01\0\0\0\0\0\0\0", 8));
			commit.set(key, "v");
			CommitID id = co_await state->client->commit(commit, actor % int(state->client->info.commitProxies.size()));
			if (id.version != invalidVersion) {
				++state->acknowledged;
				state->inserted.push_back(key);
				++next;
			}
		} catch (...) {
			err = currentError();
		}
		if (err.present()) {
			++state->failures;
			Future<Void> pause = delay(0.01);
			co_await pause;
		}
	}
	co_return Void();
}

Future<Void> runLoad(LoadState* state, double seconds, int actors, int* status) {
	Optional<Error> err;
	try {
		co_await state->client->refresh();
		state->until = now() + seconds;
		std::vector<Future<Void>> running;
		for (int i = 0; i < actors; ++i) running.push_back(loadActor(state, i));
		co_await waitForAllReady(running);
		GetReadVersionReply grv = co_await state->client->readVersion();
		int missing = 0;
		for (const std::string& key : state->inserted)
			if (!(co_await state->client->get(key, grv.version)).present()) ++missing;
		const int64_t counter = counterValue(co_await state->client->get(counterKey, grv.version));
		std::printf("acknowledged %lld counter %lld missing %d\n", (long long)state->acknowledged, (long long)counter,
		            missing);
		*status = missing == 0 ? 0 : 1;
	} catch (...) {
		err = currentError();
	}
	if (err.present()) {
		std::fprintf(stderr, "qvn_testcluster load: %s\n", err->what());
		*status = 1;
	}
	g_network->stop();
	co_return Void();
}

} // namespace

int runLoadTool(const std::vector<std::string>& args) {
	if (args.size() != 4) {
		std::fprintf(stderr, "qvn_testcluster load: expected ADDRESS SECONDS ACTORS NAME\n%s", testClusterUsage());
		return 2;
	}
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	FlowTransport::createInstance(true, 1, 25);
	RawClusterClient client(NetworkAddress::parse(args[0]));
	LoadState state{ &client, args[3] };
	int status = 1;
	Future<Void> running = runLoad(&state, std::stod(args[1]), std::stoi(args[2]), &status);
	g_network->runLoop();
	return status;
}

} // namespace testcluster
