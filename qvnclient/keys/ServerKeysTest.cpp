// Server-assignment keys and values and data-move ids by example.
#include "qvnclient/keys/ServerKeys.h"

#include <cstdio>

#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "qvnclient/keys/KeyServers.h"

TEST_CASE("noSim/SystemData/DataMoveId") {
	printf("testing data move ID encoding/decoding\n");
	const uint64_t physicalShardId = deterministicRandom()->rawUInt64();
	const uint8_t type = uint8_t(deterministicRandom()->uniformInt(0, 3));
	const UID id = newDataMoveId(physicalShardId, false, type, false);
	bool assigned, emptyRange;
	uint8_t decodeType;
	decodeDataMoveId(id, assigned, emptyRange, decodeType);
	ASSERT(type == decodeType);
	printf("testing data move ID encoding/decoding complete\n");
	co_return Void();
}

TEST_CASE("/SystemData/serverKeys") {
	const Key key = encodeServerKeysKey(UID(1, 2), "abc"_sr);
	ASSERT(key == "\xff/serverKeys/\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00/abc"_sr);
	auto [server, begin] = decodeServerKeysKeyAndBegin(key);
	ASSERT(server == UID(1, 2) && begin == "abc"_sr && decodeServerKeysKey(key) == UID(1, 2));
	ASSERT(encodeServerKeysPrefixFor(UID(1, 2)) == key.substr(0, key.size() - 3));
	ASSERT_EQ(errorCodeOf([] { decodeServerKeysKey("\xff/serverKeys/\x01"_sr); }), error_code_serialization_failed);

	const struct {
		Value value;
		bool assigned, emptyRange;
		uint8_t type;
		UID id;
	} cases[] = {
	    {encodeServerKeysValue(UID()), false, false, 0, UID()},
	    {Value("1"_sr), true, false, 0, anonymousShardId},
	    {Value("3"_sr), true, true, 0, anonymousShardId},
	    {encodeServerKeysValue(UID(5, emptyShardId)), true, true, 0, UID(5, emptyShardId)},
	    {encodeServerKeysValue(UID(5, 0xabcd01)), true, false, 1, UID(5, 0xabcd01)},
	    {encodeServerKeysValue(anonymousShardId), true, false, 0, anonymousShardId},
	};
	for (const auto& c : cases) {
		bool assigned, emptyRange;
		uint8_t type;
		UID id;
		decodeServerKeysValue(c.value, assigned, emptyRange, type, id);
		ASSERT(assigned == c.assigned && emptyRange == c.emptyRange && type == c.type && id == c.id);
		ASSERT_EQ(serverHasKey(c.value), c.assigned);
	}
	ASSERT(encodeServerKeysValue(UID()).empty() && encodeServerKeysValue(UID(5, emptyShardId)).size() == 24);
	// Values with a data-move id need the version that introduced them.
	ASSERT_EQ(errorCodeOf([] { serverHasKey("\x01\x00\x01\x62\xb0\x00\x7a\x0e"_sr); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/SystemData/dataMoveIds") {
	for (int i = 0; i < 100; ++i) {
		const UID id = newDataMoveId(7, false, 2, false);
		ASSERT(id.first() == 7 && (id.second() & 0xff) == 2);
		ASSERT(id.second() != 0 && id.second() != emptyShardId && id.second() != 0x88888888);
	}
	ASSERT(newDataMoveId(7, true, 2, true) == UID(7, emptyShardId));
	ASSERT(newDataMoveId(7, false, 2, true) == UID(7, 0));

	TraceEventCapture capture;
	bool assigned, emptyRange;
	uint8_t type;
	decodeDataMoveId(anonymousShardId, assigned, emptyRange, type);
	ASSERT(assigned && !emptyRange && type == 0 && capture.eventsOfType("DecodeDataMoveIdInvalid").empty());
	decodeDataMoveId(UID(1, 0x1203), assigned, emptyRange, type);
	ASSERT(assigned && type == 3);
	ASSERT_EQ(capture.eventsOfType("DecodeDataMoveIdInvalid").size(), size_t(1));
	co_return Void();
}
