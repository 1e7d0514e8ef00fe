// Storage-cache keys and values by example.
#include "qvnclient/keys/StorageCacheKeys.h"

#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

TEST_CASE("/SystemData/storageCache") {
	const Key key = encodeCacheKeysKey(258, "\x6b"_sr);
	ASSERT(key == "\xff\x02/cacheKeys/\x02\x01/\x6b"_sr);
	ASSERT(decodeCacheKeysIndex(key) == 258 && decodeCacheKeysKey(key) == "\x6b"_sr);
	ASSERT(encodeCacheKeysPrefixFor(258) == key.substr(0, key.size() - 1));
	ASSERT_EQ(errorCodeOf([] { decodeCacheKeysKey("\xff\x02/cacheKeys/\x02\x01"_sr); }),
	          error_code_serialization_failed);
	ASSERT(decodeCacheChangeKeyIndex(encodeCacheChangeKey(7)) == 7);
	ASSERT(encodeCacheChangeKey(7) == "\xff\x02/cacheChangeKeys/\x07\x00"_sr);
	ASSERT(encodeStorageCacheKey("k"_sr) == "\xff/storageCache/k"_sr);

	std::vector<uint16_t> indices{9};
	const Value none = encodeStorageCacheValue({});
	ASSERT_EQ(none.size(), 12);
	decodeStorageCacheValue(none, indices);
	ASSERT(indices.empty());
	indices = {9};
	decodeStorageCacheValue(""_sr, indices);
	ASSERT(indices.empty());
	decodeStorageCacheValue(encodeStorageCacheValue({1, 258}), indices);
	ASSERT(indices == (std::vector<uint16_t>{1, 258}));
	co_return Void();
}
