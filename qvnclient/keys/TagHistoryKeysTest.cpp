// Tag history, datacenter and quarantine keys and values by example.
#include "qvnclient/keys/TagHistoryKeys.h"

#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
// A stored tag history key: prefix, UID and the versionstamp of `version` with batch bytes 00 05.
Key storedHistoryKey(UID server, Version version) {
	std::string key = encodeUidPrefixedKey(serverTagHistoryPrefix, server).toString();
	for (int i = 7; i >= 0; --i)
		key += char(uint64_t(version) >> (8 * i));
	key += std::string("\x00\x05", 2);
	return Key(StringRef(key));
}
} // namespace

TEST_CASE("/SystemData/tagHistory") {
	const UID server(1, 2);
	const Key written = encodeServerTagHistoryKey(server);
	ASSERT_EQ(written.size(), 49);
	ASSERT(written.endsWith("\x23\x00\x00\x00"_sr));
	ASSERT_EQ(decodeServerTagHistoryKey(storedHistoryKey(server, 256)), 256);
	const KeyRange before = serverTagHistoryRangeBefore(server, 1000);
	ASSERT(before.contains(storedHistoryKey(server, 999)) && !before.contains(storedHistoryKey(server, 1000)));
	ASSERT(serverTagHistoryRangeFor(server).contains(storedHistoryKey(server, 1000)));
	ASSERT(!serverTagHistoryRangeFor(UID(1, 3)).contains(storedHistoryKey(server, 1000)));
	ASSERT(encodeServerTagConflictKey(Tag(-2, 300)) == "\xff/serverTagConflict/\xfe\x2c\x01"_sr);
	co_return Void();
}

TEST_CASE("/SystemData/datacenterKeys") {
	ASSERT(encodeTagLocalityListKey(Optional<Value>()) == "\xff/tagLocalityList/\x00"_sr);
	const Key dc1 = encodeTagLocalityListKey(Value("dc1"_sr));
	ASSERT(dc1 == "\xff/tagLocalityList/\x01\x03\x00\x00\x00"
	              "dc1"_sr);
	ASSERT(decodeTagLocalityListKey(dc1).get() == "dc1"_sr);
	ASSERT(!decodeDatacenterReplicasKey(encodeDatacenterReplicasKey(Optional<Value>())).present());
	ASSERT(decodeTLogDatacentersKey(encodeTLogDatacentersKey(Value("x"_sr))).get() == "x"_sr);

	const Value locality = encodeTagLocalityListValue(-2);
	ASSERT(locality == "\x01\x00\x01\x62\xb0\x00\x7a\x0e\xfe"_sr && decodeTagLocalityListValue(locality) == -2);
	ASSERT_EQ(decodeDatacenterReplicasValue(encodeDatacenterReplicasValue(3)), 3);
	ASSERT(decodeTssQuarantineKey(encodeTssQuarantineKey(UID(7, 8))) == UID(7, 8));
	co_return Void();
}
