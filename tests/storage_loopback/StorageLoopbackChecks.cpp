// The storage loopback test's checks. Every wait is bounded.
#include "StorageLoopbackChecks.h"

#include <cstdio>
#include <string>

#include "StorageLoopbackProtocol.h"
#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/TimedActors.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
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

Future<ErrorOr<StorageServerInterface>> fetchInterface(uint16_t port) {
	const NetworkAddress address(IPAddress(0x7F000001), port, true, false);
	RequestStream<StorageInterfaceRequest, true> stream(
	    Endpoint(NetworkAddressList{address, {}}, wellKnownToken(WLTOKEN_STORAGE_INTERFACE)));
	return ask(stream, StorageInterfaceRequest());
}

Future<Void> readThroughInterface(Checks* checks, uint16_t port) {
	ErrorOr<StorageServerInterface> fetched = co_await fetchInterface(port);
	checks->expect(fetched.present(), "interface fetched");
	if (!fetched.present()) co_return Void();
	StorageServerInterface ssi = fetched.get();
	checks->expect(ssi.isAcceptingRequests() && ssi.address().port == port, "interface read from bytes");
	checks->expect(ssi.getStorageCheckSum.getEndpoint().token == ssi.getValue.getEndpoint().getAdjustedEndpoint(25).token,
	               "streams derived from the first");

	GetValueRequest get;
	get.key = "b"_sr;
	ErrorOr<GetValueReply> value = co_await ask(ssi.getValue, get);
	checks->expect(value.present() && value.get().value.present() && value.get().value.get() == "2"_sr,
	               "getValue reads a value");
	GetValueRequest missing;
	missing.key = "z"_sr;
	ErrorOr<GetValueReply> absent = co_await ask(ssi.getValue, missing);
	checks->expect(absent.present() && !absent.get().value.present(), "getValue of a missing key");

	GetKeyRequest key;
	key.selector = KeySelectorRef("c"_sr, false, 1);
	ErrorOr<GetKeyReply> selected = co_await ask(ssi.getKey, key);
	checks->expect(selected.present() && selected.get().selector.key == "c"_sr, "getKey resolves a selector");

	GetKeyValuesRequest range;
	range.begin = KeySelectorRef("a"_sr, false, 1);
	range.end = KeySelectorRef("d"_sr, false, 1);
	range.version = 10;
	range.limit = 2;
	range.limitBytes = 1000;
	checkRangeReadLimits(range.limit, range.limitBytes, false);
	ErrorOr<GetKeyValuesReply> rows = co_await ask(ssi.getKeyValues, range);
	checks->expect(rows.present() && rows.get().data.size() == 2 && rows.get().data[1].key == "b"_sr &&
	                   rows.get().data[1].value == "2"_sr && rows.get().more && rows.get().version == 10,
	               "getKeyValues reads packed rows");

	GetMappedKeyValuesRequest mapped;
	mapped.mapper = "m"_sr;
	mapped.limit = 1;
	mapped.limitBytes = 1000;
	ErrorOr<GetMappedKeyValuesReply> entries = co_await ask(ssi.getMappedKeyValues, mapped);
	bool mappedOk = entries.present() && entries.get().data.size() == 1;
	if (mappedOk) {
		const auto* point = std::get_if<MappedPointReadRef>(&entries.get().data[0].mappedRead);
		mappedOk = point && point->key == "b"_sr && point->result.present() && point->result.get() == "2"_sr;
	}
	checks->expect(mappedOk, "getMappedKeyValues reads entries with their secondary reads");

	WaitMetricsRequest metrics(TenantInfo(), 10, KeyRangeRef("a"_sr, "d"_sr), immediateReportLowerBound(),
	                           immediateReportUpperBound());
	ErrorOr<StorageMetrics> measured = co_await ask(ssi.waitMetrics, metrics);
	checks->expect(measured.present() && measured.get().bytes == fakeStorageBytes, "waitMetrics reports at once");

	WatchValueRequest watch(SpanContext(), TenantInfo(), "a"_sr, Optional<Value>("0"_sr), 20, Optional<TagSet>(),
	                        Optional<UID>());
	ErrorOr<WatchValueReply> fired = co_await ask(ssi.watchValue, watch);
	checks->expect(fired.present() && fired.get().version == 21, "a watch fires");
	co_return Void();
}

Future<Void> refusedWhenUntrusted(Checks* checks, uint16_t port) {
	ErrorOr<StorageServerInterface> fetched = co_await fetchInterface(port);
	checks->expect(fetched.present(), "untrusted: interface fetched");
	if (!fetched.present()) co_return Void();
	GetValueRequest get;
	get.key = "a"_sr;
	ErrorOr<GetValueReply> refused = co_await ask(fetched.get().getValue, get);
	checks->expect(refused.isError() && refused.getError().code() == error_code_permission_denied,
	               "untrusted: a tenant-less point read gets permission_denied");
	const NetworkAddress address(IPAddress(0x7F000001), port, true, false);
	RequestStream<RefusalCountRequest, true> refusals(
	    Endpoint(NetworkAddressList{address, {}}, wellKnownToken(WLTOKEN_STORAGE_REFUSALS)));
	ErrorOr<int32_t> count = co_await ask(refusals, RefusalCountRequest());
	checks->expect(count.present() && count.get() == 1, "untrusted: one audit event names 15GetValueRequest");
	co_return Void();
}

Future<Void> runChecks(Checks* checks, ServerProcess* trusted, ServerProcess* untrusted) {
	co_await readThroughInterface(checks, trusted->port());
	co_await refusedWhenUntrusted(checks, untrusted->port());
	co_return Void();
}

} // namespace

int runStorageLoopbackChecks() {
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	ServerProcess trusted, untrusted;
	untrusted.addArgument("--untrusted");
	if (!trusted.start() || !untrusted.start()) {
		std::printf("FAIL: a server process did not start\n");
		return 1;
	}
	FlowTransport::createInstance(true, 2, WLTOKEN_STORAGE_REFUSALS + 1);
	Checks checks;
	Future<Optional<Void>> done = stopAfter(runChecks(&checks, &trusted, &untrusted));
	g_network->runLoop();
	trusted.kill();
	untrusted.kill();
	if (!done.isReady() || !done.get().present()) ++checks.failures;
	std::printf("%d failed\n", checks.failures);
	return checks.failures ? 1 : 0;
}
