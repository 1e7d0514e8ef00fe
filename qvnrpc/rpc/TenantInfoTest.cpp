// Tenant information as read off the wire (prefix and the two authorisation marks), and the public
// queue that answers an unauthorised request with permission_denied instead of queueing it.
#include "qvnrpc/rpc/TenantInfo.h"

#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"

namespace {

struct TenantRequest {
	static constexpr FileIdentifier file_identifier = 9031717;
	TenantInfo tenant;
	int32_t value = 0;
	ReplyPromise<int32_t> reply;

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, tenant, value, reply);
	}
};

TenantRequest tenantRequest(int64_t tenantId, Optional<Standalone<StringRef>> token) {
	TenantRequest request;
	request.tenant.tenantId = tenantId;
	request.tenant.token = token;
	request.value = int32_t(tenantId);
	return request;
}

// Hands the request to `receiver` as delivery would for a message from a peer of the given trust.
TenantRequest deliverAs(bool trusted, const TenantRequest& request, NetworkMessageReceiver* receiver = nullptr) {
	ObjectWriter writer((_Unversioned()));
	writer.serialize(request);
	ObjectReader reader(writer.getData(), writer.getLength(), _Unversioned());
	TenantRequest received;
	g_currentDeliverPeerAddressTrusted = trusted;
	if (receiver)
		receiver->receive(reader);
	else
		reader.deserialize(received);
	g_currentDeliverPeerAddressTrusted = false;
	return received;
}

Future<Void> answerWithValue(FutureStream<TenantRequest> requests) {
	while (true) {
		TenantRequest request = co_await requests;
		request.reply.send(request.value);
	}
}

// An authorised request that expects no answer.
struct TenantNotice {
	static constexpr FileIdentifier file_identifier = 9031718;
	TenantInfo tenant;
	const TenantInfo& authorizingTenant() const { return tenant; }
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, tenant);
	}
};

namespace nested {
template <class T>
struct WrappedRequest {};
} // namespace nested

} // namespace

TEST_CASE("/qvnrpc/TenantInfo/read") {
	ensureTestTransport();
	struct Case {
		int64_t tenantId;
		bool withToken, tokenless, trusted;
		std::string prefix; // empty: none
		bool authorizedByToken;
	};
	const Case cases[] = {
	    {1, false, false, false, std::string("\0\0\0\0\0\0\0\x01", 8), false},
	    // The token cache grants nothing yet.
	    {1, true, false, false, std::string("\0\0\0\0\0\0\0\x01", 8), false},
	    {0x0102030405060708, false, false, true, "\x01\x02\x03\x04\x05\x06\x07\x08", false},
	    {0, false, false, true, std::string(8, '\0'), false},
	    {TenantInfo::INVALID_TENANT, true, false, true, "", false},
	    {TenantInfo::INVALID_TENANT, false, true, false, "", true},
	};
	for (const Case& c : cases) {
		ScopedFlowKnob<bool> tokenless(&FlowKnobs::ALLOW_TOKENLESS_TENANT_ACCESS, c.tokenless);
		Optional<Standalone<StringRef>> token;
		if (c.withToken) token = Standalone<StringRef>("header.claims.signature"_sr);
		const TenantInfo read = deliverAs(c.trusted, tenantRequest(c.tenantId, token)).tenant;
		ASSERT_EQ(read.tenantId, c.tenantId);
		ASSERT(read.token == token);
		ASSERT_EQ(read.prefix.present() ? read.prefix.get().toString() : "", c.prefix);
		ASSERT_EQ(read.trusted, c.trusted);
		ASSERT_EQ(read.authorizedByToken, c.authorizedByToken);
		ASSERT_EQ(read.isAuthorized(), c.trusted || c.authorizedByToken);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/RequestStream/publicQueueAuthorization") {
	ensureTestTransport();
	RequestStream<TenantRequest, true> publicStream;
	RequestStream<TenantRequest> privateStream;
	Future<Void> publicServer = answerWithValue(publicStream.getFuture());
	Future<Void> privateServer = answerWithValue(privateStream.getFuture());
	EndpointTable& endpoints = FlowTransport::transport().state().endpoints;
	NetworkMessageReceiver* publicQueue = endpoints.get(publicStream.getEndpoint().token);
	NetworkMessageReceiver* privateQueue = endpoints.get(privateStream.getEndpoint().token);

	// Untrusted, no usable token: refused, traced, never queued.
	{
		TraceEventCapture capture;
		TenantRequest request = tenantRequest(5, Standalone<StringRef>("unverifiable"_sr));
		Future<int32_t> reply = request.reply.getFuture();
		deliverAs(false, request, publicQueue);
		ErrorOr<int32_t> refused = co_await errorOr(reply);
		ASSERT(refused.isError());
		ASSERT_EQ(refused.getError().code(), error_code_permission_denied);
		const auto events = capture.eventsOfType("UnauthorizedAccessPrevented");
		ASSERT_EQ(events.size(), size_t(1));
		ASSERT_EQ(TraceEventCapture::field(events[0], "RequestType"), "13TenantRequest");
		ASSERT(!TraceEventCapture::field(events[0], "ClientIP").empty());
	}

	// Either mark lets the request through; a private queue leaves trust to delivery.
	struct Pass {
		bool trusted, tokenless;
		NetworkMessageReceiver* queue;
	};
	const std::vector<Pass> passes = {
	    {true, false, publicQueue}, {false, true, publicQueue}, {false, false, privateQueue}};
	for (const Pass& pass : passes) {
		ScopedFlowKnob<bool> tokenless(&FlowKnobs::ALLOW_TOKENLESS_TENANT_ACCESS, pass.tokenless);
		TenantRequest request = tenantRequest(6, {});
		Future<int32_t> reply = request.reply.getFuture();
		deliverAs(pass.trusted, request, pass.queue);
		ASSERT_EQ(co_await reply, 6);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/TenantInfo/refusals") {
	ensureTestTransport();
	// The request type is named by its length and unqualified name wherever it is declared.
	ASSERT_EQ(lengthPrefixedTypeName(typeid(TenantRequest)), "13TenantRequest");
	ASSERT_EQ(lengthPrefixedTypeName(typeid(nested::WrappedRequest<nested::WrappedRequest<int>>)), "14WrappedRequest");

	// A refused request that expects no answer is dropped without a trace.
	RequestStream<TenantNotice, true> notices;
	FutureStream<TenantNotice> received = notices.getFuture();
	NetworkMessageReceiver* queue = FlowTransport::transport().state().endpoints.get(notices.getEndpoint().token);
	TraceEventCapture capture;
	TenantNotice notice;
	notice.tenant.tenantId = 3;
	ObjectWriter writer((_Unversioned()));
	writer.serialize(notice);
	ObjectReader reader(writer.getData(), writer.getLength(), _Unversioned());
	queue->receive(reader);
	ASSERT(!received.isReady());
	ASSERT(capture.eventsOfType("UnauthorizedAccessPrevented").empty());
	co_return Void();
}
