// Commit request and reply: layouts pinned by vtables and an independent walk, the single-key
// forms of ranges and clears, every reason the mutation reader traces, idempotency id forms, and
// the tenant authorisation of the commit stream.
#include "qvnclient/interfaces/CommitTransaction.h"

#include <string>
#include <vector>

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/ObjectWalker.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"
#include "support/WireMessage.h"

namespace {

using Vtable = std::vector<uint16_t>;

// Mutations as they may arrive: any type byte and parameters.
struct RawMutation {
	uint8_t type = 0;
	StringRef param1, param2;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, type, param1, param2);
	}
};
struct RawMutations {
	static constexpr FileIdentifier file_identifier = 1400107;
	std::vector<RawMutation> mutations;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, mutations);
	}
};
struct ReadMutations {
	static constexpr FileIdentifier file_identifier = 1400107;
	Arena arena;
	VectorRef<MutationRef> mutations;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, mutations);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

std::string le32(uint32_t v) {
	return std::string(reinterpret_cast<const char*>(&v), 4);
}

CommitTransactionRequest sampleCommit(Arena& arena) {
	CommitTransactionRequest request(SpanContext(UID(1, 2), 3));
	request.transaction.set(arena, "key"_sr, "value"_sr);
	request.transaction.mutations.push_back(arena, MutationRef(MutationRef::ClearRange, "k"_sr, "k\x00"_sr));
	request.transaction.readConflictRanges.push_back(arena, KeyRangeRef("a"_sr, "c"_sr));
	request.transaction.readSnapshot = 42;
	request.tenantInfo.tenantId = 1;
	request.tenantInfo.token = Standalone<StringRef>("a.b.c"_sr);
	return request;
}

} // namespace

TEST_CASE("/qvnclient/interfaces/CommitTransaction/layout") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	Arena arena;
	CommitTransactionRequest request = sampleCommit(arena);
	const Standalone<StringRef> message = writeMessage(request);
	ASSERT_EQ(WireTable::fileIdentifier(message), 93948u);
	const WireTable t = WireTable::root(message).table(0);
	ASSERT(t.vtable() == Vtable({ 28, 43, 4, 8, 12, 40, 16, 41, 20, 42, 24, 28, 32, 36 }));
	const WireTable body = t.table(0);
	ASSERT_EQ(body.count(2), 2u);
	// The single-key clear travels as (end, empty), the single-key write range likewise.
	ASSERT_EQ(body.element(2, 1).bytes(1), std::string("k\0", 2));
	ASSERT_EQ(body.element(2, 1).bytes(2), "");
	ASSERT_EQ(body.element(1, 0).bytes(0), std::string("key\0", 4));
	ASSERT_EQ(body.element(1, 0).bytes(1), "");
	ASSERT_EQ(t.table(10).scalar<int64_t>(0), 1);
	ASSERT_EQ(t.table(10).bytes(2), "a.b.c");

	g_currentDeliverPeerAddressTrusted = true;
	const CommitTransactionRequest read = readMessage<CommitTransactionRequest>(message);
	g_currentDeliverPeerAddressTrusted = false;
	ASSERT(read.transaction.mutations[0] == MutationRef(MutationRef::SetValue, "key"_sr, "value"_sr));
	ASSERT(read.transaction.mutations[1] == MutationRef(MutationRef::ClearRange, "k"_sr, "k\x00"_sr));
	ASSERT(read.transaction.writeConflictRanges[0] == KeyRangeRef("key"_sr, "key\x00"_sr));
	ASSERT(read.transaction.readConflictRanges[0] == KeyRangeRef("a"_sr, "c"_sr));
	ASSERT_EQ(read.transaction.readSnapshot, 42);
	ASSERT(read.spanContext == request.spanContext);
	ASSERT_EQ(read.tenantInfo.tenantId, 1);
	ASSERT(read.tenantInfo.trusted);
	ASSERT(read.tenantInfo.prefix.get() == "\x00\x00\x00\x00\x00\x00\x00\x01"_sr);

	// The conflict answer and its refused form.
	VectorRef<int> indices;
	indices.push_back(arena, 0);
	indices.push_back(arena, 2);
	const CommitID conflict(invalidVersion, 0, {}, Standalone<VectorRef<int>>(indices, arena));
	const Standalone<StringRef> reply = writeMessage(ErrorOr<EnsureTable<CommitID>>(EnsureTable<CommitID>(conflict)));
	ASSERT_EQ(WireTable::fileIdentifier(reply), 47809359u);
	const WireTable c = WireTable::root(reply).table(1);
	ASSERT(c.vtable() == Vtable({ 16, 24, 4, 20, 22, 12, 23, 16 }));
	ASSERT_EQ(c.scalar<int64_t>(0), -1);
	ASSERT_EQ(c.count(5), 2u);
	ASSERT_EQ(c.inlineElement<int32_t>(5, 1), 2);
	const CommitID back = readMessage<ErrorOr<EnsureTable<CommitID>>>(reply).get().asUnderlyingType();
	ASSERT_EQ(back.conflictingRangeIndices.get().size(), 2);
	const Standalone<StringRef> denied = writeMessage(ErrorOr<EnsureTable<CommitID>>(permission_denied()));
	ASSERT_EQ(WireTable::root(denied).table(1).scalar<uint16_t>(0), uint16_t(error_code_permission_denied));
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/CommitTransaction/mutationReading") {
	const std::string plain = "value";
	const uint32_t checksum = MutationRef(MutationRef::SetValue, "key"_sr, "value"_sr).calculateChecksum();
	ASSERT_EQ(checksum, 0xE8008944u);
	struct Case {
		uint8_t type;
		std::string param1, param2;
		const char* reason; // nullptr: accepted
		bool corrupted;
	};
	const Case cases[] = {
		{ 0x80, "key", plain + le32(checksum), nullptr, false },
		{ 0xC0, "key", plain + le32(checksum) + std::string("\x07\x00", 2), nullptr, false },
		{ 0x80, "kex", plain + le32(checksum), "Mutation checksum mismatch", true },
		{ 0x80, "key", "abc", "Param2 size is wrong with checksum and without acs index", true },
		{ 0xC0, "key", "abcde", "Param2 size is wrong with both checksum and acs index", true },
		{ 1, std::string("k\0", 2), "", nullptr, false },
		// The trace field doubles the reason's backslash.
		{ 1, "k", "", "Param1 is not end with \\\\x00 for single key clear range", true },
	};
	for (const Case& c : cases) {
		RawMutations raw;
		raw.mutations.push_back({ c.type, StringRef(c.param1), StringRef(c.param2) });
		TraceEventCapture capture;
		const Standalone<StringRef> message = writeMessage(raw);
		const ReadMutations read = readMessage<ReadMutations>(message);
		const MutationRef& m = read.mutations[0];
		ASSERT_EQ(m.corrupted, c.corrupted);
		const auto unexpected = capture.eventsOfType("MutationRefUnexpectedError");
		if (c.reason) {
			ASSERT(!unexpected.empty());
			ASSERT_EQ(TraceEventCapture::field(unexpected[0], "Reason"), c.reason);
			ASSERT_EQ(capture.eventsOfType("MutationRefCorruptionDetected").size(), size_t(1));
		} else {
			ASSERT(unexpected.empty());
			ASSERT_EQ(int(m.type), c.type & 0x3F);
		}
	}
	// The accepted forms give back the plain mutation with its checksum and index.
	const std::string withIndex = plain + le32(checksum) + std::string("\x07\x00", 2);
	RawMutations raw;
	raw.mutations.push_back({ 0xC0, "key"_sr, StringRef(withIndex) });
	const Standalone<StringRef> message = writeMessage(raw);
	const ReadMutations read = readMessage<ReadMutations>(message);
	ASSERT(read.mutations[0].param2 == "value"_sr);
	ASSERT_EQ(read.mutations[0].checksum.get(), checksum);
	ASSERT_EQ(read.mutations[0].accumulativeChecksumIndex.get(), uint16_t(7));
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/CommitTransaction/idempotencyId") {
	struct Case {
		std::string bytes;
		bool byValue;
		bool fails;
	};
	const Case cases[] = {
		{ "", false, false },
		{ std::string(15, 'x'), false, true },
		{ std::string("\xff\0\0\0\0\0\0\0", 8) + std::string(8, 'x'), false, false },
		{ std::string("\0\x01\0\0\0\0\0\0", 8) + std::string(8, 'x'), true, false },
		{ std::string(255, 'x'), false, false },
		{ std::string(256, 'x'), false, true },
	};
	for (const Case& c : cases) {
		try {
			const IdempotencyIdRef id{ StringRef(c.bytes) };
			ASSERT(!c.fails);
			ASSERT_EQ(id.byValue(), c.byValue);
			ASSERT(id.toStringRef() == StringRef(c.bytes));
		} catch (...) {
			Error e = currentError();
			ASSERT(c.fails);
			ASSERT_EQ(e.code(), error_code_internal_error);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/CommitTransaction/authorisation") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	RequestStream<CommitTransactionRequest, true> commits;
	FutureStream<CommitTransactionRequest> received = commits.getFuture();
	NetworkMessageReceiver* queue = FlowTransport::transport().state().endpoints.get(commits.getEndpoint().token);
	Arena arena;
	CommitTransactionRequest request = sampleCommit(arena);
	Future<CommitID> answer = request.reply.getFuture();
	const Standalone<StringRef> message = writeMessage(request);

	TraceEventCapture capture;
	deliverFromSelf(queue, message, false);
	ErrorOr<CommitID> refused = co_await errorOr(answer);
	ASSERT_EQ(refused.getError().code(), error_code_permission_denied);
	ASSERT(!received.isReady());
	const auto events = capture.eventsOfType("UnauthorizedAccessPrevented");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(events[0], "RequestType"), "24CommitTransactionRequest");
	co_return Void();
}
