// Change-feed records by example: registration values, durable and cache keys that sort by
// version, the metadata key's fields and the mutation values.
#include "qvnclient/keys/ChangeFeedRecords.h"

#include <string>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemKeys.h"

TEST_CASE("/qvnclient/ChangeFeedRecords/registration") {
	const KeyRange single = rangeOfKey("k"_sr);
	const Value stored = encodeChangeFeedValue(single, 17, 2);
	// Version, the single-key form (the end key, then an empty key), pop version, status.
	const std::string golden = std::string("\x00\x00\x01\x71\xb0\x00\x7a\x0e", 8) + std::string("\x02\0\0\0k\0", 6) +
	                           std::string(4, '\0') + std::string("\x11\0\0\0\0\0\0\0", 8) +
	                           std::string("\x02\0\0\0", 4);
	ASSERT(stored == StringRef(golden));
	const auto [range, popVersion, status] = decodeChangeFeedValue(stored);
	ASSERT(range == single && popVersion == 17 && status == 2);
	const auto [range2, pop2, status2] =
	    decodeChangeFeedValue(encodeChangeFeedValue(KeyRangeRef("a"_sr, "b"_sr), -1, 7));
	ASSERT(range2 == KeyRangeRef("a"_sr, "b"_sr) && pop2 == -1 && status2 == 7);
	ASSERT_EQ(errorCodeOf([&] { decodeChangeFeedValue(stored.substr(0, stored.size() - 1)); }),
	          error_code_serialization_failed);
	co_return Void();
}

TEST_CASE("/qvnclient/ChangeFeedRecords/keys") {
	const Key at255 = encodeChangeFeedDurableKey("feed"_sr, 255);
	const Key at256 = encodeChangeFeedDurableKey("feed"_sr, 256);
	ASSERT(at255 < at256 && at255.startsWith(changeFeedDurablePrefix));
	ASSERT_EQ(at255.size(), 6 + 4 + 4 + 8);
	const auto [feed, version] = decodeChangeFeedDurableKey(at256);
	ASSERT(feed == "feed"_sr && version == 256);

	const KeyRangeRef range("a"_sr, "c"_sr);
	const Key cacheKey = encodeChangeFeedCacheKey(""_sr, "f"_sr, range, 9);
	ASSERT(cacheKey.startsWith(changeFeedCachePrefix));
	const Key prefixed = encodeChangeFeedCacheKey("pre"_sr, "f"_sr, range, 9);
	ASSERT(prefixed.startsWith("pre\xff\xff/cc/"_sr));
	ASSERT(encodeChangeFeedCacheKey("pre"_sr, "f"_sr, range, 1) < prefixed);
	const auto [cacheFeed, cacheRange, cacheVersion] = decodeChangeFeedCacheKey("pre"_sr, prefixed);
	ASSERT(cacheFeed == "f"_sr && cacheRange == range && cacheVersion == 9);
	ASSERT_EQ(errorCodeOf([&] { decodeChangeFeedCacheKey("a prefix longer than the key"_sr, "short"_sr); }),
	          error_code_internal_error);

	const Key feedKey = encodeChangeFeedCacheFeedKey("pre"_sr, "f"_sr, range);
	ASSERT(feedKey.startsWith(changeFeedCacheFeedPrefix));
	const auto [cachePrefix, metaFeed, metaRange] = decodeChangeFeedCacheFeedKey(feedKey);
	ASSERT(cachePrefix == "pre"_sr && metaFeed == "f"_sr && metaRange == range);
	const auto [kept, popped] = decodeChangeFeedCacheFeedValue(encodeChangeFeedCacheFeedValue(4, 8));
	ASSERT(kept == 4 && popped == 8);
	co_return Void();
}

TEST_CASE("/qvnclient/ChangeFeedRecords/mutationValues") {
	const Value none = encodeChangeFeedDurableValue(Standalone<VectorRef<MutationRef>>(), 11);
	ASSERT_EQ(none.size(), 20);
	const auto [noMutations, known] = decodeChangeFeedDurableValue(none);
	ASSERT(noMutations.size() == 0 && known == 11);

	Standalone<VectorRef<MutationRef>> mutations;
	const Key keyZero("k\0"_sr);
	mutations.pushBackCopy(mutations.arena(), MutationRef(MutationRef::SetValue, "a"_sr, "1"_sr));
	// The compact form of a single-key clear, as the writer stores it.
	mutations.pushBackCopy(mutations.arena(), MutationRef(MutationRef::ClearRange, keyZero, ""_sr));
	const auto [back, knownBack] = decodeChangeFeedDurableValue(encodeChangeFeedDurableValue(mutations, 12));
	ASSERT(back.size() == 2 && knownBack == 12 && back[0] == mutations[0]);
	ASSERT(back[1].param1 == "k"_sr && back[1].param2 == keyZero && !back[1].corrupted);

	Standalone<VectorRef<MutationsAndVersionRef>> cached;
	cached.pushBackCopy(cached.arena(), MutationsAndVersionRef(mutations, 20, 19));
	const auto cachedBack = decodeChangeFeedCacheValue(encodeChangeFeedCacheValue(cached));
	ASSERT(cachedBack.size() == 1 && cachedBack[0].version == 20 && cachedBack[0].knownCommittedVersion == 19);
	ASSERT(cachedBack[0].mutations.size() == 2 && cachedBack[0].mutations[1].param1 == "k"_sr);
	co_return Void();
}
