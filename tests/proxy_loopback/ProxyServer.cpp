// The proxy loopback server: one read-version proxy and one commit proxy registered with
// initEndpoints(), the client database information naming them (sent from its cache) at the
// coordinators' client-information index with a long poll on the id the client knows, and the
// test's own audit and republish streams.
#include <cstdio>
#include <vector>

#include "ProxyLoopback.h"
#include "flow/actor/Actor.h"
#include "flow/actor/ActorCollection.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace {

struct ServerState {
	CachedSerialization<ClientDBInfo> info;
	// Polls that name the current id, answered when it changes.
	std::vector<OpenDatabaseCoordRequest> heldPolls;
	Version version = firstReadVersion;
	int32_t expiries = 0;
	// Holds on to the storage server the location replies name.
	StorageServerInterface storage;
};

Future<Void> serveClientInfo(FutureStream<OpenDatabaseCoordRequest> requests, ServerState* state) {
	while (true) {
		OpenDatabaseCoordRequest request = co_await requests;
		if (request.knownInfoId == state->info.read().id)
			state->heldPolls.push_back(std::move(request));
		else
			request.reply.send(state->info);
	}
}

Future<Void> serveRepublish(FutureStream<RepublishRequest> requests, ServerState* state) {
	while (true) {
		RepublishRequest request = co_await requests;
		state->info.mutate().id = deterministicRandom()->randomUID();
		state->info.cachedObjectForm();
		for (OpenDatabaseCoordRequest& poll : state->heldPolls)
			poll.reply.send(state->info);
		state->heldPolls.clear();
		request.reply.send(Void());
	}
}

Future<Void> serveReadVersions(FutureStream<GetReadVersionRequest> requests, UID proxyId, ServerState* state) {
	while (true) {
		GetReadVersionRequest request = co_await requests;
		GetReadVersionReply reply;
		reply.version = ++state->version;
		reply.proxyId = proxyId;
		request.reply.send(reply);
	}
}

Future<Void> serveCommits(FutureStream<CommitTransactionRequest> requests, ServerState* state) {
	while (true) {
		CommitTransactionRequest request = co_await requests;
		Standalone<VectorRef<int>> conflicts;
		const VectorRef<KeyRangeRef>& reads = request.transaction.readConflictRanges;
		for (int k = 0; k < reads.size(); ++k)
			if (reads[k].begin == StringRef(reinterpret_cast<const uint8_t*>(conflictingKey.data()), int(conflictingKey.size()))) conflicts.push_back(conflicts.arena(), k);
		if (conflicts.size())
			request.reply.send(CommitID(invalidVersion, 0, {}, conflicts));
		else
			request.reply.send(CommitID(++state->version, 0));
	}
}

// One shard from the asked key to the end of the key space, held by the one storage server.
Future<Void> serveLocations(FutureStream<GetKeyServerLocationsRequest> requests, ServerState* state) {
	while (true) {
		GetKeyServerLocationsRequest request = co_await requests;
		GetKeyServerLocationsReply reply;
		const KeyRangeRef shard(KeyRef(reply.arena, request.begin), KeyRef(reply.arena, "\xff"_sr));
		reply.results.emplace_back(shard, std::vector<StorageServerInterface>{ state->storage });
		reply.serverTagPairs.emplace_back(state->storage.id(), Tag(0, 1));
		request.reply.send(reply);
	}
}

// A tenant's id is the length of its name.
Future<Void> serveTenantIds(FutureStream<GetTenantIdRequest> requests) {
	while (true) {
		GetTenantIdRequest request = co_await requests;
		request.reply.send(GetTenantIdReply{ int64_t(request.tenantName.size()) });
	}
}

Future<Void> serveRefresh(FutureStream<GlobalConfigRefreshRequest> requests) {
	while (true) {
		GlobalConfigRefreshRequest request = co_await requests;
		request.reply.send(GlobalConfigRefreshReply(Arena(), request.knownVersion + 1, RangeResultRef()));
	}
}

// Health-metrics requests are answered with never_reply: nothing goes back.
Future<Void> serveNeverReply(FutureStream<GetHealthMetricsRequest> requests) {
	while (true) {
		GetHealthMetricsRequest request = co_await requests;
		request.reply.sendError(never_reply());
	}
}

// Data-distribution metrics requests are dropped unanswered: their promises break.
Future<Void> dropRequests(FutureStream<GetDDMetricsRequest> requests) {
	while (true) {
		co_await requests;
	}
}

Future<Void> countExpiries(FutureStream<ExpireIdempotencyIdRequest> requests, ServerState* state) {
	while (true) {
		co_await requests;
		++state->expiries;
	}
}

Future<Void> serveAudit(FutureStream<AuditRequest> requests, const TraceEventCapture* capture, ServerState* state) {
	while (true) {
		AuditRequest request = co_await requests;
		AuditReport report;
		for (const TraceFieldList& event : capture->eventsOfType("UnauthorizedAccessPrevented")) {
			++report.refusals;
			if (TraceEventCapture::field(event, "RequestType") == "24CommitTransactionRequest") {
				++report.refusedCommits;
				report.clientIP = TraceEventCapture::field(event, "ClientIP");
			}
		}
		report.expiries = state->expiries;
		request.reply.send(report);
	}
}

Future<Void> serve(uint16_t port) {
	const NetworkAddress address(IPAddress(0x7F000001), port, true, false);
	Future<Void> listener = FlowTransport::transport().bind(address, address);
	TraceEventCapture capture;
	ServerState state;
	state.storage = StorageServerInterface(deterministicRandom()->randomUID());
	state.storage.initEndpoints();

	GrvProxyInterface grv;
	grv.processId = Key("grv"_sr);
	grv.initEndpoints();
	CommitProxyInterface commit;
	commit.processId = Key("commit"_sr);
	commit.initEndpoints();
	ClientDBInfo& info = state.info.mutate();
	info.id = deterministicRandom()->randomUID();
	info.clusterId = deterministicRandom()->randomUID();
	info.grvProxies.push_back(grv);
	info.commitProxies.push_back(commit);

	// Built once here: every answer copies these bytes.
	state.info.cachedObjectForm();

	RequestStream<OpenDatabaseCoordRequest, true> clientInfo;
	clientInfo.makeWellKnownEndpoint(WLTOKEN_CLIENT_INFO);
	RequestStream<AuditRequest, true> audit;
	audit.makeWellKnownEndpoint(WLTOKEN_TEST_AUDIT);
	RequestStream<RepublishRequest, true> republish;
	republish.makeWellKnownEndpoint(WLTOKEN_TEST_REPUBLISH);

	ActorCollection serving(false);
	serving.add(serveClientInfo(clientInfo.getFuture(), &state));
	serving.add(serveRepublish(republish.getFuture(), &state));
	serving.add(serveAudit(audit.getFuture(), &capture, &state));
	serving.add(serveReadVersions(grv.getConsistentReadVersion.getFuture(), grv.id(), &state));
	serving.add(serveRefresh(grv.refreshGlobalConfig.getFuture()));
	serving.add(serveNeverReply(grv.getHealthMetrics.getFuture()));
	serving.add(serveCommits(commit.commit.getFuture(), &state));
	serving.add(serveLocations(commit.getKeyServersLocations.getFuture(), &state));
	serving.add(serveTenantIds(commit.getTenantId.getFuture()));
	serving.add(dropRequests(commit.getDDMetrics.getFuture()));
	serving.add(countExpiries(commit.expireIdempotencyId.getFuture(), &state));
	std::printf("PORT %u\n", unsigned(FlowTransport::transport().getLocalAddress().port));
	std::fflush(stdout);
	co_await listener;
	co_return Void();
}

} // namespace

int runProxyServer(uint16_t port, bool untrusted) {
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	Optional<std::vector<AllowListEntry>> allowList;
	// Trusts only a subnet no test peer is in.
	if (untrusted) allowList = std::vector<AllowListEntry>{ { IPAddress(0x0A000000), IPAddress(0xFF000000) } };
	FlowTransport::createInstance(false, 1, WLTOKEN_TEST_COUNT, allowList);
	Future<Void> serving = serve(port);
	g_network->runLoop();
	return 0;
}
