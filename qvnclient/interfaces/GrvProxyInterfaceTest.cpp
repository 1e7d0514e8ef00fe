// The GRV proxy interface on the wire: only the first stream travels and the others are derived
// from its token (registered together by a serving process, so the derived ones reach it); the
// token arithmetic; a table without the stream; and the refresh reply's field order.
#include "qvnclient/interfaces/GrvProxyInterface.h"

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "support/ObjectWalker.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"
#include "support/WireMessage.h"

namespace {

// Carries one interface as a message of its own.
struct GrvProxyMessage {
	static constexpr FileIdentifier file_identifier = 1400101;
	GrvProxyInterface proxy;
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
	static constexpr FileIdentifier file_identifier = 1400101;
	EmptyTable proxy;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, proxy);
	}
};

Future<Void> answerRefresh(FutureStream<GlobalConfigRefreshRequest> requests) {
	while (true) {
		GlobalConfigRefreshRequest request = co_await requests;
		Arena arena;
		KeyValueRef row(KeyRef(arena, "\xff/globalConfig/k/x"_sr), ValueRef(arena, "1"_sr));
		RangeResultRef rows(VectorRef<KeyValueRef>(&row, 1), false, KeyRef(arena, "z"_sr));
		request.reply.send(GlobalConfigRefreshReply(arena, request.knownVersion + 1, RangeResultRef(arena, rows)));
	}
}

} // namespace

TEST_CASE("/qvnclient/interfaces/GrvProxyInterface/derivedStreams") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	GrvProxyInterface served;
	served.processId = Key("p1"_sr);
	served.initEndpoints();
	Future<Void> server = answerRefresh(served.refreshGlobalConfig.getFuture());

	const Standalone<StringRef> message = writeMessage(GrvProxyMessage{ served });
	const WireTable t = WireTable::root(message).table(0).table(0);
	ASSERT(t.vtable() == std::vector<uint16_t>({ 12, 14, 12, 4, 13, 8 }));
	ASSERT_EQ(t.bytes(1), "p1");

	const GrvProxyInterface read = readMessage<GrvProxyMessage>(message).proxy;
	ASSERT(read.id() == served.id());
	ASSERT(read.processId.get() == "p1"_sr);
	ASSERT(!read.provisional);
	ASSERT(read.waitFailure.getEndpoint().token == served.waitFailure.getEndpoint().token);
	ASSERT(read.getHealthMetrics.getEndpoint().token == served.getHealthMetrics.getEndpoint().token);
	ASSERT(read.refreshGlobalConfig.getEndpoint().token == served.refreshGlobalConfig.getEndpoint().token);

	// A request on a derived stream reaches the serving queue, and its reply keeps the entries
	// ahead of the version on the wire.
	const GlobalConfigRefreshReply reply = co_await read.refreshGlobalConfig.getReply(GlobalConfigRefreshRequest(4));
	ASSERT_EQ(reply.version, 5);
	ASSERT_EQ(reply.entries.size(), 1);
	ASSERT(reply.entries[0].key == "\xff/globalConfig/k/x"_sr);
	ASSERT(reply.entries.readThrough.get() == "z"_sr);
	const Standalone<StringRef> replyMessage =
	    writeMessage(ErrorOr<EnsureTable<GlobalConfigRefreshReply>>(EnsureTable<GlobalConfigRefreshReply>(reply)));
	ASSERT_EQ(WireTable::fileIdentifier(replyMessage), uint32_t(0x02C17C87));
	const WireTable r = WireTable::root(replyMessage).table(1);
	ASSERT_EQ(r.scalar<int64_t>(1), 5);
	ASSERT_EQ(r.table(0).count(0), 1u);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/GrvProxyInterface/tokenArithmetic") {
	struct Case {
		UID base;
		uint32_t index;
		UID derived;
	};
	const Case cases[] = {
		{ UID(0x11, 0x0000000500000007ULL), 1, UID(0x100000011ULL, 0x0000000500000008ULL) },
		// The low half wraps without carrying into the high half.
		{ UID(0x11, 0x00000005FFFFFFFFULL), 1, UID(0x100000011ULL, 0x0000000500000000ULL) },
		// The first word wraps modulo 2^64.
		{ UID(0xFFFFFFFF00000001ULL, 0), 3, UID(0x0000000200000001ULL, 3) },
	};
	for (const Case& c : cases) {
		const Endpoint base(NetworkAddressList(), c.base);
		ASSERT(base.getAdjustedEndpoint(c.index).token == c.derived);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/GrvProxyInterface/tableWithoutStream") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	// A table with only its vtable header: a fresh local first stream, registered on read, and
	// remote handles derived from its token.
	const GrvProxyInterface read = readMessage<GrvProxyMessage>(writeMessage(EmptyProxyMessage())).proxy;
	ASSERT(!read.processId.present());
	ASSERT(!read.getConsistentReadVersion.isRemote());
	const UID id = read.id();
	ASSERT(id.isValid());
	ASSERT(read.id() == id);
	ASSERT(read.refreshGlobalConfig.getEndpoint().token == read.getConsistentReadVersion.getAdjustedEndpoint(3).token);

	GrvProxyInterface fresh;
	ASSERT(fresh.id().isValid());
	ASSERT(fresh.id() == fresh.id());
	co_return Void();
}
