// Sending the client database information to many clients: a reply whose cache is built copies
// its bytes, against the first send of the same record (5 read-version and 3 commit proxies),
// which writes the whole record. Goal: a resend at most 0.25x of a first send.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "flow/net/Network.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnrpc/rpc/SerializeSource.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace {

using CachedReply = ErrorOr<EnsureTable<CachedSerialization<ClientDBInfo>>>;

// A private address: the proxies' streams count no peer reference and connect nowhere.
const NetworkAddress proxyAddress(IPAddress(0x7F000001), 4500, false);

ClientDBInfo sampleInfo() {
	if (!g_network) {
		g_network = newNet2();
		FlowTransport::createInstance(true, 1, WLTOKEN_FIRST_AVAILABLE);
		// The writer registers the streams of the default interfaces it walks for their table
		// shapes, which needs an address of this process to hand out.
		FlowTransport::transport().setLocalAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	}
	ClientDBInfo info;
	info.id = UID(1, 2);
	info.clusterId = UID(3, 4);
	uint64_t token = 0x100;
	for (int k = 0; k < 5; ++k) {
		++token;
		GrvProxyInterface grv;
		grv.processId = Key("grv-process-id"_sr);
		grv.getConsistentReadVersion = RequestStream<GetReadVersionRequest, true>(
		    Endpoint(NetworkAddressList{ proxyAddress, {} }, UID(token, token)));
		info.grvProxies.push_back(grv);
	}
	for (int k = 0; k < 3; ++k) {
		++token;
		CommitProxyInterface commit;
		commit.processId = Key("commit-process-id"_sr);
		commit.commit = RequestStream<CommitTransactionRequest, true>(
		    Endpoint(NetworkAddressList{ proxyAddress, {} }, UID(token, token)));
		info.commitProxies.push_back(commit);
	}
	return info;
}

void send(const CachedReply& reply) {
	ObjectWriter writer{ _PresetVersion(currentProtocolVersion()) };
	SerializeSource<CachedReply>(reply).serializeObjectWriter(writer);
	benchmark::DoNotOptimize(writer.toStringRef().begin());
}

void BM_ClientDBInfoFirstSend(benchmark::State& state) {
	const CachedSerialization<ClientDBInfo> fresh(sampleInfo());
	for (auto _ : state)
		send(CachedReply(EnsureTable<CachedSerialization<ClientDBInfo>>(fresh)));
}
BENCHMARK(BM_ClientDBInfoFirstSend);

void BM_ClientDBInfoResend(benchmark::State& state) {
	const CachedSerialization<ClientDBInfo> cached(sampleInfo());
	cached.cachedObjectForm();
	for (auto _ : state)
		send(CachedReply(EnsureTable<CachedSerialization<ClientDBInfo>>(cached)));
}
BENCHMARK(BM_ClientDBInfoResend);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     { { "cached client information, 5+3 proxies", "BM_ClientDBInfoResend", "BM_ClientDBInfoFirstSend",
	                         0.25 } });
}
