// Read-version request and reply: the layout pinned by vtables and an independent walk, the
// priority derived from the flags, tag maps (first entry wins), throttles travelling as the time
// left, and absent fields reading as zero.
#include "qvnclient/interfaces/ReadVersionMessages.h"

#include <cmath>
#include <map>
#include <string>

#include "flow/actor/UnitTest.h"
#include "support/ObjectWalker.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"
#include "support/WireMessage.h"

namespace {

using Vtable = std::vector<uint16_t>;

TransactionTag tag(const char* text) {
	return TransactionTag(StringRef(std::string_view(text)));
}

// A message of one table holding the given fields, for the reader's handling of what is missing.
struct RequestWithoutTags {
	static constexpr FileIdentifier file_identifier = GetReadVersionRequest::file_identifier;
	uint32_t transactionCount = 0;
	uint32_t flags = 0;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, transactionCount, flags);
	}
};

// Two wire entries for one tag.
struct TwoEntries {
	static constexpr FileIdentifier file_identifier = GetReadVersionRequest::file_identifier;
	uint32_t count = 1, flags = 0;
	std::vector<TransactionTagMapEntry<uint32_t>> entries{ { "x"_sr, 1 }, { "x"_sr, 2 } };
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, count, flags, entries);
	}
};

} // namespace

TEST_CASE("/qvnclient/interfaces/ReadVersionMessages/requestLayout") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	TransactionTagMap<uint32_t> tags;
	tags[tag("a")] = 3;
	tags[tag("bc")] = 4;
	GetReadVersionRequest request(
	    SpanContext(UID(1, 2), 3), 7, GrvPriority::Batch, 99, GetReadVersionRequest::PRIORITY_BATCH, tags, UID(5, 6));
	const Standalone<StringRef> message = writeMessage(request);

	ASSERT_EQ(WireTable::fileIdentifier(message), uint32_t(838566));
	const WireTable root = WireTable::root(message);
	ASSERT(root.vtable() == Vtable({ 6, 8, 4 }));
	const WireTable t = root.table(0);
	ASSERT(t.vtable() == Vtable({ 20, 37, 12, 16, 20, 36, 24, 28, 32, 4 }));
	ASSERT_EQ(t.scalar<uint32_t>(0), 7u);
	ASSERT_EQ(t.scalar<uint32_t>(1), GetReadVersionRequest::PRIORITY_BATCH);
	ASSERT_EQ(t.count(2), 2u);
	std::map<std::string, uint32_t> wireTags;
	for (uint32_t k = 0; k < 2; ++k)
		wireTags[t.element(2, k).bytes(0)] = t.element(2, k).scalar<uint32_t>(1);
	ASSERT(wireTags == (std::map<std::string, uint32_t>{ { "a", 3 }, { "bc", 4 } }));
	ASSERT_EQ(t.scalar<uint8_t>(3), 1);
	ASSERT_EQ(t.target<uint64_t>(4), 5u);
	ASSERT_EQ(t.table(5).scalar<uint64_t>(0), request.reply.getEndpoint().token.first());
	ASSERT_EQ(t.table(6).scalar<uint64_t>(0), 1u);
	ASSERT_EQ(t.table(6).scalar<uint64_t>(1), 3u);
	ASSERT_EQ(t.scalar<int64_t>(7), 99);

	const GetReadVersionRequest read = readMessage<GetReadVersionRequest>(message);
	ASSERT_EQ(read.transactionCount, 7u);
	ASSERT(read.priority == GrvPriority::Batch);
	ASSERT(read.tags == tags);
	ASSERT(read.debugID == Optional<UID>(UID(5, 6)));
	ASSERT(read.spanContext == request.spanContext);
	ASSERT_EQ(read.maxVersion, 99);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ReadVersionMessages/priorityFromFlags") {
	const std::pair<uint32_t, GrvPriority> cases[] = {
		{ 0x0F000000, GrvPriority::Immediate }, { 0x08000000, GrvPriority::Default },
		{ 0x01000000, GrvPriority::Batch },     { 0, GrvPriority::Default },
		{ 0x09000000, GrvPriority::Default },   { 0x0E000000, GrvPriority::Default },
		{ 0x01000002, GrvPriority::Batch },
	};
	for (const auto& [flags, priority] : cases) {
		RequestWithoutTags bare;
		bare.flags = flags;
		const GetReadVersionRequest read = readMessage<GetReadVersionRequest>(writeMessage(bare));
		ASSERT(read.priority == priority);
		// Absent fields read as zero, not as the members' defaults.
		ASSERT(read.tags.empty());
		ASSERT(!read.debugID.present());
		ASSERT_EQ(read.maxVersion, 0);
		ASSERT(read.spanContext == SpanContext());
	}
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ReadVersionMessages/reply") {
	GetReadVersionReply reply;
	reply.proxyBusyness = 3;
	reply.version = 1234;
	reply.locked = true;
	reply.metadataVersion = Value("meta"_sr);
	reply.proxyReportedValue = -5;
	reply.batchPriorityThrottled = true;
	reply.tagThrottles[tag("t")] = ThrottleLimits{ 5, now() + 10 };
	reply.proxyTagThrottledDuration = 0.5;
	reply.versionVectorDelta = VersionVector(1234);
	reply.versionVectorDelta.setVersion(Tag(0, 1), 1200);
	reply.proxyId = UID(7, 8);
	const ErrorOr<EnsureTable<GetReadVersionReply>> value{ EnsureTable<GetReadVersionReply>(reply) };
	const Standalone<StringRef> message = writeMessage(value);

	ASSERT_EQ(WireTable::fileIdentifier(message), uint32_t(0x02EFB4CC));
	const WireTable root = WireTable::root(message);
	ASSERT(root.vtable() == Vtable({ 8, 9, 8, 4 }));
	ASSERT_EQ(root.scalar<uint8_t>(0), 2);
	const WireTable t = root.table(1);
	ASSERT_EQ(t.vtable().size(), size_t(2 + 12));
	// The throttle travels as the time left.
	const double left = t.element(5, 0).table(1).scalar<double>(1);
	ASSERT(left > 9 && left <= 10);

	const ErrorOr<EnsureTable<GetReadVersionReply>> read = readMessage<ErrorOr<EnsureTable<GetReadVersionReply>>>(message);
	const GetReadVersionReply& r = read.get().asUnderlyingType();
	ASSERT_EQ(r.proxyBusyness, 3);
	ASSERT_EQ(r.version, 1234);
	ASSERT(r.locked && r.batchPriorityThrottled && !r.defaultPriorityThrottled);
	ASSERT(r.metadataVersion.get() == "meta"_sr);
	ASSERT_EQ(r.proxyReportedValue, -5);
	ASSERT_EQ(r.tagThrottles.at(tag("t")).tpsRate, 5.0);
	ASSERT(std::abs(r.tagThrottles.at(tag("t")).expiration - (now() + left)) < 1e-6);
	ASSERT_EQ(r.proxyTagThrottledDuration, 0.5);
	ASSERT(r.versionVectorDelta == reply.versionVectorDelta);
	ASSERT(r.proxyId == UID(7, 8));

	// The error form, and a root without its alternative.
	const Standalone<StringRef> refused = writeMessage(ErrorOr<EnsureTable<GetReadVersionReply>>(not_committed()));
	ASSERT(WireTable::root(refused).table(1).vtable() == Vtable({ 6, 6, 4 }));
	ASSERT_EQ(readMessage<ErrorOr<EnsureTable<GetReadVersionReply>>>(refused).getError().code(), error_code_not_committed);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ReadVersionMessages/repeatedTagKeepsFirst") {
	const GetReadVersionRequest read = readMessage<GetReadVersionRequest>(writeMessage(TwoEntries()));
	ASSERT_EQ(read.tags.size(), size_t(1));
	ASSERT_EQ(read.tags.at(tag("x")), 1u);
	co_return Void();
}
