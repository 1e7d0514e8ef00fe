// Requests to a process named by host name, against a resolver stand-in: an unresolvable name
// sends nothing, and a lost request drops the name's cached resolution (the answered paths run in
// the leader loopback test, between two processes).
#include "qvnrpc/rpc/HostnameRequests.h"

#include <map>
#include <string>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"

namespace {

// Resolves the names of its table; counts the lookups that reach it.
class TableResolver final : public INetworkConnections {
public:
	std::map<std::string, std::vector<NetworkAddress>> known;
	int lookups = 0;

	Future<std::vector<NetworkAddress>> resolveTCPEndpointUncached(const std::string& host,
	                                                               const std::string& service) override {
		try {
			return resolveTCPEndpointBlockingUncached(host, service);
		} catch (Error& e) {
			return e;
		}
	}
	std::vector<NetworkAddress> resolveTCPEndpointBlockingUncached(const std::string& host,
	                                                               const std::string& service) override {
		++lookups;
		auto it = known.find(host + ":" + service);
		if (it == known.end()) throw lookup_failed();
		return it->second;
	}
};

class ResolverScope {
public:
	explicit ResolverScope(INetworkConnections* resolver) : saved(g_networkConnections) {
		g_networkConnections = resolver;
	}
	~ResolverScope() { g_networkConnections = saved; }

private:
	INetworkConnections* saved;
};

struct NameRequest {
	static constexpr FileIdentifier file_identifier = 4421907;
	int32_t value = 0;
	ReplyPromise<int32_t> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, value, reply);
	}
};

NameRequest nameRequest(int32_t value) {
	NameRequest request;
	request.value = value;
	return request;
}

// Answers with the value plus one and counts the requests.
Future<Void> serveNames(FutureStream<NameRequest> requests, int* served) {
	while (true) {
		NameRequest request = co_await requests;
		++*served;
		request.reply.send(request.value + 1);
	}
}

constexpr uint32_t testIndex = 24;

} // namespace

TEST_CASE("/qvnrpc/HostnameRequests/resolveAndSend") {
	ensureTestTransport();
	TableResolver resolver;
	ResolverScope scope(&resolver);
	RequestStream<NameRequest> local;
	local.makeWellKnownEndpoint(testIndex);
	int served = 0;
	Future<Void> server = serveNames(local.getFuture(), &served);

	// No address: lookup_failed, nothing sent.
	ErrorOr<int32_t> unknown =
	    co_await tryGetReplyFromHostname(nameRequest(1), Hostname::parse("nowhere:1"), testIndex, TaskPriority::Coordination);
	ASSERT(unknown.isError() && unknown.getError().code() == error_code_lookup_failed);
	ASSERT_EQ(served, 0);

	// An address whose endpoint the failure monitor does not know as available: the request is
	// lost before it is sent, and the cached resolution is dropped so the next attempt asks again.
	ScopedFlowKnob<bool> cache(&FlowKnobs::ENABLE_COORDINATOR_DNS_CACHE, true);
	resolver.known["gone:1"] = {NetworkAddress::parse("10.0.0.2:1")};
	resolver.dnsCache.add("gone", "1", {NetworkAddress::parse("10.0.0.2:1")});
	const int lookupsBefore = resolver.lookups;
	ErrorOr<int32_t> lost =
	    co_await tryGetReplyFromHostname(nameRequest(1), Hostname::parse("gone:1"), testIndex, TaskPriority::Coordination);
	ASSERT(lost.isError() && lost.getError().code() == error_code_request_maybe_delivered);
	ASSERT_EQ(resolver.lookups, lookupsBefore);
	ASSERT(!resolver.dnsCache.find("gone", "1").present());
	ASSERT_EQ(served, 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/RequestStream/retryBrokenPromiseWithPriority") {
	ensureTestTransport();
	RequestStream<NameRequest> stream;
	FutureStream<NameRequest> requests = stream.getFuture();
	RequestStream<NameRequest> overWire(stream.getEndpoint());
	NameRequest request = nameRequest(5);
	Future<int32_t> reply = retryBrokenPromise(overWire, request, TaskPriority::CoordinatorRequest);
	// The reply endpoint is registered at the caller's priority, before the first send.
	ASSERT(FlowTransport::transport().state().endpoints.getPriority(request.reply.getRawEndpoint().token) ==
	       TaskPriority::CoordinatorRequest);
	{ NameRequest first = co_await requests; }
	NameRequest second = co_await requests;
	second.reply.send(second.value);
	ASSERT_EQ(co_await reply, 5);
	co_return Void();
}
