// The proxy loopback test's checks: the client database information from the coordinators'
// client-information index (and its long poll), then every proxy stream the client uses, each
// reached through the endpoint derived from the one that travelled. Every wait is bounded.
#include <cstdio>
#include <string>
#include <vector>

#include "ProxyLoopback.h"
#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/TimedActors.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "support/ServerProcess.h"

namespace {

struct Checks {
	int failures = 0;
	void expect(bool ok, const std::string& what) {
		std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
		std::fflush(stdout);
		if (!ok) ++failures;
	}
};

constexpr double replyLimit = 10;

template <class T>
Future<ErrorOr<T>> bounded(Future<T> reply) {
	return errorOr(timeoutError(reply, replyLimit));
}

template <class Request, bool IsPublic>
Future<ErrorOr<ReplyOf<Request>>> ask(const RequestStream<Request, IsPublic>& stream, const Request& request) {
	return bounded(stream.getReply(request));
}

Endpoint serverEndpoint(uint16_t port, uint32_t index) {
	const NetworkAddress address(IPAddress(0x7F000001), port, true, false);
	return Endpoint(NetworkAddressList{ address, {} }, wellKnownToken(index));
}

// The client database information the server at `port` hands out for a sender that holds
// `knownInfoId`.
Future<ErrorOr<CachedSerialization<ClientDBInfo>>> askClientInfo(uint16_t port, UID knownInfoId) {
	const RequestStream<OpenDatabaseCoordRequest, true> stream(serverEndpoint(port, WLTOKEN_CLIENT_INFO));
	OpenDatabaseCoordRequest request;
	request.clusterKey = Key("loopback:1"_sr);
	request.knownInfoId = knownInfoId;
	return stream.tryGetReply(request);
}

Future<ErrorOr<AuditReport>> askAudit(uint16_t port) {
	const RequestStream<AuditRequest, true> stream(serverEndpoint(port, WLTOKEN_TEST_AUDIT));
	return ask(stream, AuditRequest());
}

CommitTransactionRequest commitOf(const std::vector<KeyRangeRef>& reads) {
	CommitTransactionRequest request;
	request.transaction.set(request.arena, "k"_sr, "v"_sr);
	for (const KeyRangeRef& range : reads)
		request.transaction.readConflictRanges.push_back(request.arena, KeyRangeRef(request.arena, range));
	return request;
}

bool fetchedInfo(const ErrorOr<ErrorOr<CachedSerialization<ClientDBInfo>>>& reply) {
	return reply.present() && reply.get().present() && reply.get().get().read().grvProxies.size() == 1 &&
	       reply.get().get().read().commitProxies.size() == 1;
}

Future<Void> trustedChecks(Checks* checks, uint16_t port) {
	ErrorOr<ErrorOr<CachedSerialization<ClientDBInfo>>> fetched = co_await bounded(askClientInfo(port, UID()));
	checks->expect(fetchedInfo(fetched), "client information with one proxy of each kind");
	if (!fetchedInfo(fetched)) co_return Void();
	const ClientDBInfo info = fetched.get().get().read();
	const GrvProxyInterface& grv = info.grvProxies[0];
	const CommitProxyInterface& proxy = info.commitProxies[0];
	checks->expect(info.id.isValid() && info.clusterId.isValid() && !fetched.get().get().isCached(),
	               "information read with its ids and without a cache");
	checks->expect(grv.processId.get() == "grv"_sr && proxy.processId.get() == "commit"_sr &&
	                   grv.getConsistentReadVersion.isRemote() && proxy.getBlobGranuleLocations.isRemote(),
	               "proxies remote, with their process ids");

	// A poll naming the current id is held until the information changes.
	Future<ErrorOr<CachedSerialization<ClientDBInfo>>> poll = askClientInfo(port, info.id);

	ErrorOr<GetReadVersionReply> readVersion =
	    co_await ask(grv.getConsistentReadVersion, GetReadVersionRequest(SpanContext(), 1, GrvPriority::Default, invalidVersion));
	checks->expect(readVersion.present() && readVersion.get().version > firstReadVersion &&
	                   readVersion.get().proxyId == grv.id(),
	               "read version from the proxy that answered");

	ErrorOr<CommitID> committed = co_await ask(proxy.commit, commitOf({}));
	checks->expect(committed.present() && committed.get().version > firstReadVersion &&
	                   !committed.get().conflictingRangeIndices.present(),
	               "commit");
	const std::vector<KeyRangeRef> reads = { KeyRangeRef("a"_sr, "b"_sr), KeyRangeRef("conflict"_sr, "conflict\x00"_sr),
		                                     KeyRangeRef("c"_sr, "d"_sr), KeyRangeRef("conflict"_sr, "z"_sr) };
	ErrorOr<CommitID> conflicted = co_await ask(proxy.commit, commitOf(reads));
	checks->expect(conflicted.present() && conflicted.get().version == invalidVersion &&
	                   conflicted.get().conflictingRangeIndices.present() &&
	                   conflicted.get().conflictingRangeIndices.get().size() == 2 &&
	                   conflicted.get().conflictingRangeIndices.get()[0] == 1 &&
	                   conflicted.get().conflictingRangeIndices.get()[1] == 3,
	               "conflict with the indices of the conflicting reads");

	GetKeyServerLocationsRequest locate(SpanContext(), TenantInfo(), "k"_sr, {}, 100, false, latestVersion, Arena());
	ErrorOr<GetKeyServerLocationsReply> located = co_await ask(proxy.getKeyServersLocations, locate);
	checks->expect(located.present() && located.get().results.size() == 1 &&
	                   located.get().results[0].first == KeyRangeRef("k"_sr, "\xff"_sr) &&
	                   located.get().results[0].second.size() == 1 &&
	                   located.get().results[0].second[0].getValue.isRemote() &&
	                   located.get().serverTagPairs.size() == 1 && located.get().serverTagPairs[0].second == Tag(0, 1),
	               "key locations with their storage server");

	ErrorOr<GetTenantIdReply> tenant = co_await ask(proxy.getTenantId, GetTenantIdRequest(Standalone<StringRef>("tenant"_sr)));
	checks->expect(tenant.present() && tenant.get().tenantId == 6, "tenant id");
	ErrorOr<GlobalConfigRefreshReply> refreshed = co_await ask(grv.refreshGlobalConfig, GlobalConfigRefreshRequest(4));
	checks->expect(refreshed.present() && refreshed.get().version == 5, "global configuration refresh");

	// never_reply sends nothing: a later answer on the same connection arrives first.
	Future<ErrorOr<GetHealthMetricsReply>> health = bounded(grv.getHealthMetrics.getReply(GetHealthMetricsRequest()));
	ErrorOr<GetReadVersionReply> after =
	    co_await ask(grv.getConsistentReadVersion, GetReadVersionRequest(SpanContext(), 1, GrvPriority::Default, invalidVersion));
	checks->expect(after.present() && !health.isReady(), "never_reply sends nothing");

	ErrorOr<GetDDMetricsReply> dropped = co_await ask(proxy.getDDMetrics, GetDDMetricsRequest());
	checks->expect(dropped.isError() && dropped.getError().code() == error_code_broken_promise,
	               "a dropped promise is broken_promise");

	// An expiry from a trusted peer is queued.
	proxy.expireIdempotencyId.send(ExpireIdempotencyIdRequest(committed.present() ? committed.get().version : 1, 0, TenantInfo()));
	ErrorOr<AuditReport> audit = co_await askAudit(port);
	checks->expect(audit.present() && audit.get().refusals == 0 && audit.get().expiries == 1,
	               "trusted: nothing refused, the expiry queued");

	checks->expect(!poll.isReady(), "poll held while the id is current");
	const RequestStream<RepublishRequest, true> republish(serverEndpoint(port, WLTOKEN_TEST_REPUBLISH));
	co_await ask(republish, RepublishRequest());
	ErrorOr<ErrorOr<CachedSerialization<ClientDBInfo>>> changed = co_await bounded(poll);
	checks->expect(fetchedInfo(changed) && changed.get().get().read().id != info.id &&
	                   changed.get().get().read().commitProxies[0].id() == proxy.id(),
	               "poll answered with the new id and the same proxies");
	co_return Void();
}

Future<Void> untrustedChecks(Checks* checks, uint16_t port) {
	ErrorOr<ErrorOr<CachedSerialization<ClientDBInfo>>> fetched = co_await bounded(askClientInfo(port, UID()));
	checks->expect(fetchedInfo(fetched), "untrusted: client information fetched");
	if (!fetchedInfo(fetched)) co_return Void();
	const CommitProxyInterface proxy = fetched.get().get().read().commitProxies[0];
	ErrorOr<CommitID> refused = co_await ask(proxy.commit, commitOf({}));
	checks->expect(refused.isError() && refused.getError().code() == error_code_permission_denied,
	               "untrusted: a tenant-less commit gets permission_denied");
	proxy.expireIdempotencyId.send(ExpireIdempotencyIdRequest(1, 0, TenantInfo()));
	ErrorOr<AuditReport> audit = co_await askAudit(port);
	checks->expect(audit.present() && audit.get().refusals == 1 && audit.get().refusedCommits == 1 &&
	                   audit.get().clientIP.rfind("127.0.0.1:", 0) == 0,
	               "untrusted: one audit event names 24CommitTransactionRequest and the client's address");
	checks->expect(audit.present() && audit.get().expiries == 0, "untrusted: the expiry dropped without a trace");
	co_return Void();
}

Future<Void> runChecks(Checks* checks, uint16_t trustedPort, uint16_t untrustedPort) {
	co_await trustedChecks(checks, trustedPort);
	co_await untrustedChecks(checks, untrustedPort);
	co_return Void();
}

} // namespace

int runProxyChecks() {
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	ServerProcess trusted, untrusted;
	untrusted.addArgument("--untrusted");
	if (!trusted.start() || !untrusted.start()) {
		std::printf("FAIL: the server processes did not start\n");
		return 1;
	}
	FlowTransport::createInstance(true, 2, WLTOKEN_TEST_COUNT);
	Checks checks;
	Future<Optional<Void>> done = stopAfter(runChecks(&checks, trusted.port(), untrusted.port()));
	g_network->runLoop();
	trusted.kill();
	untrusted.kill();
	if (!done.isReady() || !done.get().present()) ++checks.failures;
	std::printf("%d failed\n", checks.failures);
	return checks.failures ? 1 : 0;
}
