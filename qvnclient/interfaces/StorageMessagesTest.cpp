// The storage server's messages on the wire: vtables and golden bytes checked by an independent
// walk, every message through the object form and read again, and each read from a table with no
// fields (absent members read as zero, not as the defaults of a new record).
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnclient/interfaces/StorageMetricsMessages.h"
#include "qvnclient/interfaces/StorageReadMessages.h"
#include "support/ObjectMessageWalker.h"
#include "support/TestTransport.h"

namespace {

template <class T>
Standalone<StringRef> written(const T& value) {
	return ObjectWriter::toValue(value, Unversioned());
}

template <class T>
T readBack(const Standalone<StringRef>& bytes) {
	return ObjectReader::fromStringRef<T>(bytes, Unversioned());
}

// A table of no fields under T's identifier: what a peer that wrote none of T's members sends.
template <class T>
struct NoFields {
	static constexpr FileIdentifier file_identifier = file_identifier_v<T>;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};

template <class T>
T readFromNoFields() {
	return readBack<T>(written(NoFields<T>()));
}

KeyValueRef pair(Arena& arena, const char* key, const char* value) {
	return KeyValueRef(StringRef(arena, StringRef(std::string(key))), StringRef(arena, StringRef(std::string(value))));
}

} // namespace

TEST_CASE("/qvnclient/StorageMessages/vtables") {
	ensureTestTransport();
	WatchValueRequest watch;
	ASSERT(rootMemberVTable(written(watch), 0) ==
	       std::vector<uint16_t>({26, 43, 12, 40, 16, 4, 41, 20, 42, 24, 28, 32, 36}));

	GetValueRequest get;
	get.options = StorageReadOptions();
	const Standalone<StringRef> getBytes = written(get);
	const uint32_t request = rootMemberTable(getBytes, 0);
	ASSERT(tableVTable(getBytes, memberTable(getBytes, request, 8)) ==
	       std::vector<uint16_t>({18, 20, 4, 16, 17, 8, 18, 12, 19}));

	ASSERT(rootMemberVTable(written(GetKeyValuesReply()), 0) ==
	       std::vector<uint16_t>({18, 31, 4, 28, 20, 24, 12, 29, 30}));
	ASSERT(rootMemberVTable(written(StorageMetrics()), 0) == std::vector<uint16_t>({14, 44, 4, 12, 20, 28, 36}));
	ASSERT(rootMemberVTable(written(WaitMetricsRequest()), 0) ==
	       std::vector<uint16_t>({16, 32, 12, 16, 20, 24, 28, 4}));
	ASSERT(rootMemberVTable(written(GetShardStateRequest()), 0) == std::vector<uint16_t>({12, 17, 4, 8, 12, 16}));
	ASSERT(rootMemberVTable(written(SplitMetricsRequest()), 0) ==
	       std::vector<uint16_t>({20, 30, 4, 8, 12, 16, 28, 20, 29, 24}));
	ASSERT(rootMemberVTable(written(GetStorageMetricsReply()), 0) ==
	       std::vector<uint16_t>({20, 56, 44, 48, 52, 4, 12, 20, 28, 36}));
	ASSERT(rootMemberVTable(written(StorageQueuingMetricsReply()), 0) ==
	       std::vector<uint16_t>({26, 84, 4, 12, 20, 28, 36, 76, 44, 52, 60, 68, 80}));
	ASSERT(rootMemberVTable(written(ReadHotSubRangeRequest()), 0) == std::vector<uint16_t>({12, 17, 4, 8, 16, 12}));
	ASSERT(rootMemberVTable(written(SplitRangeRequest()), 0) == std::vector<uint16_t>({12, 24, 12, 4, 16, 20}));
	ASSERT(rootMemberVTable(written(WatchValueReply()), 0) == std::vector<uint16_t>({8, 13, 4, 12}));
	co_return Void();
}

TEST_CASE("/qvnclient/StorageMessages/packedPairs") {
	GetKeyValuesReply reply;
	reply.data.push_back(reply.arena, pair(reply.arena, "a", ""));
	reply.data.push_back(reply.arena, pair(reply.arena, "bc", "xyz"));
	reply.version = 7;
	reply.more = true;
	const Standalone<StringRef> bytes = written(reply);
	// The data string, by hand: its length, then count, then (klen, key, vlen, value) per pair.
	const uint32_t table = rootMemberTable(bytes, 0);
	const std::vector<uint16_t> vtable = tableVTable(bytes, table);
	const uint32_t slot = table + vtable[2 + 3];
	const uint32_t string = slot + messageU32(bytes, slot);
	ASSERT_EQ(messageU32(bytes, string), 26u);
	ASSERT_EQ(bytes.substr(int(string) + 4, 26).toString(), std::string("\x02\0\0\0"
	                                                                    "\x01\0\0\0"
	                                                                    "a"
	                                                                    "\0\0\0\0"
	                                                                    "\x02\0\0\0"
	                                                                    "bc"
	                                                                    "\x03\0\0\0"
	                                                                    "xyz",
	                                                                    26));

	const GetKeyValuesReply back = readBack<GetKeyValuesReply>(bytes);
	ASSERT(back.data._cached_size == 22);
	ASSERT(back.data.size() == 2 && back.data[1].key == "bc"_sr && back.data[1].value == "xyz"_sr);
	ASSERT(back.data[0].key == "a"_sr && back.data[0].value.empty());
	ASSERT(back.version == 7 && back.more && back.penalty == 1.0);
	// Keys point into the message.
	ASSERT(back.data[1].key.begin() >= bytes.begin() && back.data[1].key.end() <= bytes.end());

	// A count that runs past the string, or stops short of it, fails the message.
	for (uint32_t count : {3u, 1u}) {
		std::string tampered = bytes.toString();
		std::memcpy(tampered.data() + string + 4, &count, 4);
		ASSERT_NE(errorCodeOf([&] { readBack<GetKeyValuesReply>(Standalone<StringRef>(StringRef(tampered))); }), 0);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/StorageMessages/watchReplyMessage") {
	WatchValueReply reply;
	reply.version = 7;
	reply.serverFlag = true;
	ObjectWriter writer((Unversioned()));
	writer.serialize(file_identifier_v<ErrorOr<EnsureTable<WatchValueReply>>>,
	                 ErrorOr<EnsureTable<WatchValueReply>>(EnsureTable<WatchValueReply>(reply)));
	const StringRef bytes(writer.getData(), writer.getLength());
	ASSERT_EQ(bytes.substr(4, 4).toString(), std::string("\x03\0\0\x02", 4));
	ASSERT_EQ(writer.getLength() % 8, 0);
	ErrorOr<EnsureTable<WatchValueReply>> back;
	ObjectReader reader(bytes.begin(), bytes.size(), Unversioned());
	reader.deserialize(0x02000003, back);
	ASSERT(back.get().asUnderlyingType().version == 7 && back.get().asUnderlyingType().serverFlag);
	co_return Void();
}

TEST_CASE("/qvnclient/StorageMessages/roundTrips") {
	ensureTestTransport();
	{
		GetValueRequest request;
		request.key = "k"_sr;
		request.version = 9;
		request.spanContext = SpanContext(UID(1, 2), 3, TraceFlags::sampled);
		request.options = StorageReadOptions();
		request.options.get().readType = StorageReadOptions::READ_PRIORITY_HIGH;
		request.options.get().debugId = UID(4, 5);
		request.options.get().lockAware = true;
		GetValueRequest back = readBack<GetValueRequest>(written(request));
		ASSERT(back.key == "k"_sr && back.version == 9 && back.spanContext == request.spanContext);
		ASSERT(back.options.get().readType == 4 && back.options.get().debugId == UID(4, 5));
		ASSERT(back.options.get().lockAware && back.options.get().cacheResult && !back.tags.present());
		// A client process stamps no request time.
		ASSERT(back.requestTime == 0);
		GetValueRequest none = readFromNoFields<GetValueRequest>();
		ASSERT(none.key.empty() && none.version == 0 && !none.options.present() && !none.tenant.isAuthorized());
	}
	{
		GetValueReply reply;
		reply.value = Value(""_sr);
		reply.error = wrong_shard_server();
		reply.penalty = 2.5;
		GetValueReply back = readBack<GetValueReply>(written(reply));
		ASSERT(back.value.present() && back.value.get().empty() && back.penalty == 2.5);
		ASSERT(back.error.get().code() == error_code_wrong_shard_server);
		GetValueReply none = readFromNoFields<GetValueReply>();
		ASSERT(none.penalty == 0.0 && !none.value.present() && !none.error.present());
	}
	{
		GetKeyRequest request;
		request.selector = KeySelectorRef("s"_sr, true, -2);
		GetKeyRequest back = readBack<GetKeyRequest>(written(request));
		ASSERT(back.selector == request.selector);
		GetKeyReply reply;
		reply.selector = KeySelector(KeySelectorRef("t"_sr, false, 1));
		ASSERT(readBack<GetKeyReply>(written(reply)).selector == reply.selector);
		GetKeyReply none = readFromNoFields<GetKeyReply>();
		ASSERT(none.selector.key.empty() && !none.selector.orEqual && none.selector.offset == 0 && none.penalty == 0);
	}
	{
		GetKeyValuesRequest request;
		request.begin = KeySelectorRef("a"_sr, false, 1);
		request.end = KeySelectorRef("z"_sr, false, 1);
		request.limit = -10;
		request.limitBytes = 1000;
		GetKeyValuesRequest back = readBack<GetKeyValuesRequest>(written(request));
		ASSERT(back.begin == request.begin && back.end == request.end && back.limit == -10 && back.limitBytes == 1000);
		GetKeyValuesRequest none = readFromNoFields<GetKeyValuesRequest>();
		ASSERT(none.limit == 0 && none.limitBytes == 0 && none.end.key.empty());
		GetKeyValuesReply noReply = readFromNoFields<GetKeyValuesReply>();
		ASSERT(noReply.penalty == 0.0 && noReply.version == 0 && noReply.data.empty());
	}
	{
		GetMappedKeyValuesRequest request;
		request.mapper = "m"_sr;
		ASSERT(readBack<GetMappedKeyValuesRequest>(written(request)).mapper == "m"_sr);
		GetMappedKeyValuesReply reply;
		MappedRangeReadRef range;
		range.begin = KeySelectorRef("b"_sr, false, 1);
		range.result.push_back(reply.arena, pair(reply.arena, "r", "s"));
		range.result.more = true;
		reply.data.push_back(reply.arena, MappedEntryRef(pair(reply.arena, "k", "v"), range));
		reply.data.push_back(reply.arena, MappedEntryRef(pair(reply.arena, "k2", "v2"),
		                                                 MappedPointReadRef{"p"_sr, Optional<ValueRef>("q"_sr)}));
		GetMappedKeyValuesReply back = readBack<GetMappedKeyValuesReply>(written(reply));
		ASSERT(back.data.size() == 2);
		const auto& first = std::get<MappedRangeReadRef>(back.data[0].mappedRead);
		ASSERT(first.begin == range.begin && first.result.size() == 1 && first.result.more);
		ASSERT(std::get<MappedPointReadRef>(back.data[1].mappedRead) == (MappedPointReadRef{"p"_sr, "q"_sr}));
		ASSERT(back.data[1].key == "k2"_sr);
	}
	{
		WatchValueRequest request(SpanContext(), TenantInfo(), "w"_sr, Optional<Value>(), 5, Optional<TagSet>(),
		                          UID(6, 7));
		WatchValueRequest back = readBack<WatchValueRequest>(written(request));
		ASSERT(back.key == "w"_sr && !back.value.present() && back.version == 5 && back.debugID == UID(6, 7));
		request.value = Value(""_sr);
		ASSERT(readBack<WatchValueRequest>(written(request)).value.present());
		WatchValueReply none = readFromNoFields<WatchValueReply>();
		ASSERT(none.version == 0 && !none.serverFlag);
	}
	{
		WaitMetricsRequest request(TenantInfo(), 8, KeyRangeRef("a"_sr, "b"_sr), immediateReportLowerBound(),
		                           immediateReportUpperBound());
		WaitMetricsRequest back = readBack<WaitMetricsRequest>(written(request));
		ASSERT(back.keys == request.keys && back.readVersion == 8 && back.upperBound.bytes == -1);
		StorageMetrics metrics{1, 2, 3, 4, 5};
		ASSERT(readBack<StorageMetrics>(written(metrics)) == metrics);
		ASSERT(readFromNoFields<StorageMetrics>() == StorageMetrics());
	}
	{
		GetShardStateReply reply;
		reply.firstValue = 1;
		reply.shards.push_back(ShardStateEntry{KeyRange(KeyRangeRef("a"_sr, "b"_sr)), 2, 3, 4, 5, UID(6, 7)});
		GetShardStateReply back = readBack<GetShardStateReply>(written(reply));
		ASSERT(back.firstValue == 1 && back.shards.size() == 1 && back.shards[0].code == 5);
		ASSERT(back.shards[0].optionalId == UID(6, 7) && back.shards[0].keys == reply.shards[0].keys);
	}
	{
		SplitMetricsRequest request;
		request.splitOption = 3;
		request.finalShard = true;
		SplitMetricsRequest back = readBack<SplitMetricsRequest>(written(request));
		ASSERT(back.splitOption == 3 && back.finalShard);
		SplitMetricsReply reply;
		reply.splitKeys.push_back(reply.arena, "m"_sr);
		reply.more = true;
		SplitMetricsReply replyBack = readBack<SplitMetricsReply>(written(reply));
		ASSERT(replyBack.splitKeys.size() == 1 && replyBack.splitKeys[0] == "m"_sr && replyBack.more);
	}
	{
		StorageQueuingMetricsReply reply;
		reply.scalar5 = 5;
		reply.figures.figure3 = 3;
		reply.entries.push_back(StorageQueuingEntry{Standalone<StringRef>("l"_sr), 1, 2});
		StorageQueuingMetricsReply back = readBack<StorageQueuingMetricsReply>(written(reply));
		ASSERT(back.scalar5 == 5 && back.figures.figure3 == 3 && back.entries.size() == 1);
		ASSERT(back.entries[0].label == "l"_sr && back.entries[0].scalar2 == 2);
		GetStorageMetricsReply metrics;
		metrics.metrics2.measure3 = 4;
		metrics.scalar5 = 6;
		GetStorageMetricsReply metricsBack = readBack<GetStorageMetricsReply>(written(metrics));
		ASSERT(metricsBack.metrics2.measure3 == 4 && metricsBack.scalar5 == 6);
	}
	{
		ReadHotSubRangeRequest request;
		ASSERT(readBack<ReadHotSubRangeRequest>(written(request)).count == 1);
		ASSERT(readFromNoFields<ReadHotSubRangeRequest>().count == 0);
		ReadHotSubRangeReply reply;
		reply.readHotRanges.push_back(reply.arena, ReadHotRangeWithMetrics{KeyRangeRef("a"_sr, "c"_sr), 1, 2, 3, 4});
		ReadHotSubRangeReply back = readBack<ReadHotSubRangeReply>(written(reply));
		ASSERT(back.readHotRanges.size() == 1 && back.readHotRanges[0].readMetric4 == 4);
		SplitRangeRequest split;
		split.chunkSize = 100;
		ASSERT(readBack<SplitRangeRequest>(written(split)).chunkSize == 100);
		SplitRangeReply points;
		points.splitPoints.push_back(points.arena, ""_sr);
		points.splitPoints.push_back(points.arena, "x"_sr);
		SplitRangeReply pointsBack = readBack<SplitRangeReply>(written(points));
		ASSERT(pointsBack.splitPoints.size() == 2 && pointsBack.splitPoints[1] == "x"_sr);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/StorageMessages/limitsAndBounds") {
	// (limit, limitBytes, reverse, accepted)
	const struct {
		int32_t limit, limitBytes;
		bool reverse, accepted;
	} cases[] = {
	    {10, 100, false, true}, {-10, 100, true, true},   {0, 100, false, false},
	    {10, 0, false, false},  {-10, 100, false, false}, {10, 100, true, false},
	};
	for (const auto& c : cases)
		ASSERT_EQ(errorCodeOf([&] { checkRangeReadLimits(c.limit, c.limitBytes, c.reverse); }) == 0, c.accepted);

	// Tolerance: permitted error x 0.5 / n, truncated toward zero.
	const auto [lower, upper] =
	    shardTrackingBounds(StorageMetrics{100, 10, 0, 0, 0}, StorageMetrics{7, 3, 1, 0, -5}, 2);
	ASSERT(lower == (StorageMetrics{99, 10, 0, 0, 1}));
	ASSERT(upper == (StorageMetrics{101, 10, 0, 0, -1}));
	ASSERT(immediateReportUpperBound().bytes == -1 && immediateReportLowerBound() == StorageMetrics());
	co_return Void();
}
