// The commit proxy interface on the wire: only the commit stream travels and the twelve others are
// derived from its token (registered together by a serving process, so the derived ones reach
// it); the token arithmetic at the far indices; a table without the stream; and the key-location
// messages that its third stream carries.
#include "qvnclient/interfaces/CommitProxyInterface.h"

#include <vector>

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "support/LocalAddressScope.h"
#include "support/ObjectWalker.h"
#include "support/TestTransport.h"
#include "support/WireMessage.h"

namespace {

// Carries one interface as a message of its own.
struct CommitProxyMessage {
	static constexpr FileIdentifier file_identifier = 1400102;
	CommitProxyInterface proxy;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, proxy);
	}
};

struct EmptyTable {
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};
struct EmptyProxyMessage {
	static constexpr FileIdentifier file_identifier = 1400102;
	EmptyTable proxy;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, proxy);
	}
};

// A message of type T whose table has no fields.
template <class T>
struct EmptyMessage {
	static constexpr FileIdentifier file_identifier = T::file_identifier;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};

std::vector<UID> streamTokens(const CommitProxyInterface& p) {
	return { p.commit.getEndpoint().token,
		     p.getConsistentReadVersion.getEndpoint().token,
		     p.getKeyServersLocations.getEndpoint().token,
		     p.getStorageServerRejoinInfo.getEndpoint().token,
		     p.waitFailure.getEndpoint().token,
		     p.txnState.getEndpoint().token,
		     p.getHealthMetrics.getEndpoint().token,
		     p.proxySnapReq.getEndpoint().token,
		     p.exclusionSafetyCheckReq.getEndpoint().token,
		     p.getDDMetrics.getEndpoint().token,
		     p.expireIdempotencyId.getEndpoint().token,
		     p.getTenantId.getEndpoint().token,
		     p.getBlobGranuleLocations.getEndpoint().token };
}

// A private address: remote streams bound to it count no peer reference and connect nowhere.
const NetworkAddress proxyAddress(IPAddress(0x7F000001), 4500, false);

Future<Void> answerTenantIds(FutureStream<GetTenantIdRequest> requests) {
	while (true) {
		GetTenantIdRequest request = co_await requests;
		request.reply.send(GetTenantIdReply{ int64_t(request.tenantName.size()) });
	}
}

} // namespace

TEST_CASE("/qvnclient/interfaces/CommitProxyInterface/derivedStreams") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	CommitProxyInterface served;
	served.processId = Key("p1"_sr);
	served.provisional = true;
	served.initEndpoints();
	Future<Void> server = answerTenantIds(served.getTenantId.getFuture());

	const Standalone<StringRef> message = writeMessage(CommitProxyMessage{ served });
	const WireTable t = WireTable::root(message).table(0).table(0);
	ASSERT(t.vtable() == std::vector<uint16_t>({ 12, 14, 12, 4, 13, 8 }));
	ASSERT_EQ(t.bytes(1), "p1");
	ASSERT_EQ(t.scalar<uint8_t>(2), 1);

	const CommitProxyInterface read = readMessage<CommitProxyMessage>(message).proxy;
	ASSERT(read == served);
	ASSERT(read.processId.get() == "p1"_sr && read.provisional);
	ASSERT(streamTokens(read) == streamTokens(served));
	ASSERT(read.getBlobGranuleLocations.isRemote());

	// A request on a derived stream reaches the serving queue.
	const GetTenantIdReply reply = co_await read.getTenantId.getReply(GetTenantIdRequest(Standalone<StringRef>("abc"_sr)));
	ASSERT_EQ(reply.tenantId, 3);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/CommitProxyInterface/tokenArithmetic") {
	ensureTestTransport();
	struct Case {
		UID commit;
		int index;
		UID derived;
	};
	const Case cases[] = {
		// The low half wraps without carrying into the high half.
		{ UID(0x11, 0x00000005FFFFFFFFULL), 2, UID(0x0000000200000011ULL, 0x0000000500000001ULL) },
		{ UID(0x11, 0x0000000500000007ULL), 11, UID(0x0000000B00000011ULL, 0x0000000500000012ULL) },
		// The first word wraps modulo 2^64.
		{ UID(0xFFFFFFF500000033ULL, 0), 12, UID(0x0000000100000033ULL, 12) },
	};
	for (const Case& c : cases) {
		CommitProxyInterface remote;
		remote.commit = RequestStream<CommitTransactionRequest, true>(Endpoint(NetworkAddressList{ proxyAddress, {} }, c.commit));
		const CommitProxyInterface read = readMessage<CommitProxyMessage>(writeMessage(CommitProxyMessage{ remote })).proxy;
		const std::vector<UID> tokens = streamTokens(read);
		ASSERT(tokens[0] == c.commit);
		ASSERT(tokens[c.index] == c.derived);
		ASSERT(read.getDDMetrics.getEndpoint().getPrimaryAddress() == proxyAddress);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/CommitProxyInterface/tableWithoutStream") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	// Only the vtable header: no process id, not provisional, a local commit stream registered on
	// read, and the other twelve derived from its fresh token.
	const CommitProxyInterface read = readMessage<CommitProxyMessage>(writeMessage(EmptyProxyMessage())).proxy;
	ASSERT(!read.processId.present() && !read.provisional);
	ASSERT(!read.commit.isRemote());
	const UID id = read.id();
	ASSERT(id.isValid());
	const std::vector<UID> tokens = streamTokens(read);
	for (int k = 1; k < CommitProxyInterface::streamCount; ++k)
		ASSERT(tokens[k] == read.commit.getAdjustedEndpoint(k).token);

	// Writing registers a fresh commit stream once; a second write carries the same token.
	CommitProxyInterface fresh;
	const Standalone<StringRef> first = writeMessage(CommitProxyMessage{ fresh });
	ASSERT(fresh.id().isValid());
	ASSERT(first == writeMessage(CommitProxyMessage{ fresh }));
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/KeyServerLocations/request") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	struct Case {
		Optional<KeyRef> end;
		bool reverse;
	};
	const Case cases[] = { { {}, false }, { KeyRef(), false }, { "z"_sr, true } };
	for (const Case& c : cases) {
		GetKeyServerLocationsRequest request(SpanContext(), TenantInfo(), "a"_sr, c.end, 7, c.reverse, 9, Arena());
		const Standalone<StringRef> message = writeMessage(request);
		ASSERT_EQ(WireTable::fileIdentifier(message), 9144680u);
		const WireTable t = WireTable::root(message).table(0);
		ASSERT_EQ(t.bytes(0), "a");
		ASSERT_EQ(t.scalar<int32_t>(3), 7);
		ASSERT_EQ(t.scalar<int64_t>(8), 9);
		const GetKeyServerLocationsRequest back = readMessage<GetKeyServerLocationsRequest>(message);
		ASSERT(back.begin == "a"_sr && back.end == c.end && back.reverse == c.reverse);
		ASSERT(back.limit == 7 && back.locationVersion == 9);
	}
	// Absent fields read zero: locationVersion 0, not latestVersion.
	const auto empty = readMessage<GetKeyServerLocationsRequest>(writeMessage(EmptyMessage<GetKeyServerLocationsRequest>()));
	ASSERT(empty.locationVersion == 0 && !empty.end.present() && empty.begin.empty());

	// From an untrusted peer without a token: refused, traced under its type's name, not queued.
	RequestStream<GetKeyServerLocationsRequest, true> locations;
	FutureStream<GetKeyServerLocationsRequest> received = locations.getFuture();
	NetworkMessageReceiver* queue = FlowTransport::transport().state().endpoints.get(locations.getEndpoint().token);
	GetKeyServerLocationsRequest request(SpanContext(), TenantInfo(), "a"_sr, {}, 1, false, 1, Arena());
	Future<GetKeyServerLocationsReply> answer = request.reply.getFuture();
	TraceEventCapture capture;
	deliverFromSelf(queue, writeMessage(request), false);
	ErrorOr<GetKeyServerLocationsReply> refused = co_await errorOr(answer);
	ASSERT_EQ(refused.getError().code(), error_code_permission_denied);
	ASSERT(!received.isReady());
	const auto events = capture.eventsOfType("UnauthorizedAccessPrevented");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(events[0], "RequestType"), "28GetKeyServerLocationsRequest");
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/KeyServerLocations/reply") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	StorageServerInterface a(UID(1, 1)), b(UID(2, 2)), tss(UID(3, 3));
	GetKeyServerLocationsReply reply;
	const KeyRangeRef single("k"_sr, keyAfter("k"_sr, reply.arena));
	reply.results = { { KeyRangeRef("a"_sr, "m"_sr), { a } }, { single, { b } }, { KeyRangeRef("m"_sr, "z"_sr), {} } };
	reply.tssPairs = { { UID(1, 1), tss } };
	reply.serverTagPairs = { { UID(2, 2), Tag(1, 7) } };
	const Standalone<StringRef> message =
	    writeMessage(ErrorOr<EnsureTable<GetKeyServerLocationsReply>>(EnsureTable<GetKeyServerLocationsReply>(reply)));
	ASSERT_EQ(WireTable::fileIdentifier(message), 0x02A24AF7u);
	// The single-key range travels with its key once: (k\0, empty).
	const WireTable range = WireTable::root(message).table(1).element(0, 1).table(0);
	ASSERT_EQ(range.bytes(0), std::string("k\0", 2));
	ASSERT(!range.has(1) || range.bytes(1).empty());

	const GetKeyServerLocationsReply back =
	    readMessage<ErrorOr<EnsureTable<GetKeyServerLocationsReply>>>(message).get().asUnderlyingType();
	ASSERT_EQ(back.results.size(), size_t(3));
	for (size_t k = 0; k < 3; ++k) {
		ASSERT(back.results[k].first == reply.results[k].first);
		ASSERT_EQ(back.results[k].second.size(), reply.results[k].second.size());
	}
	ASSERT(back.results[0].second[0].id() == a.id() && back.results[1].second[0].id() == b.id());
	ASSERT(back.results[0].second[0].getValue.getEndpoint().token == a.getValue.getEndpoint().token);
	ASSERT(back.tssPairs.size() == 1 && back.tssPairs[0].first == UID(1, 1) && back.tssPairs[0].second.id() == tss.id());
	ASSERT(back.serverTagPairs == reply.serverTagPairs);
	co_return Void();
}
