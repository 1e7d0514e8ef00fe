// Mutation-log keys: the hash bytes of the first blocks, the ranges of version intervals at two
// block sizes, point keys at block edges, and reading version and part back.
#include "qvnclient/backup/BackupLogKeys.h"

#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {

const std::string uid(16, '\x5a');

// prefix + uid + hash + BE64(v)
std::string logKey(const char* prefix, uint8_t hash, uint64_t v) {
	std::string key = std::string(prefix, 8) + uid + char(hash);
	for (int i = 7; i >= 0; --i)
		key += char(uint8_t(v >> (8 * i)));
	return key;
}

StringRef keyRef(const std::string& s) {
	return StringRef(reinterpret_cast<const uint8_t*>(s.data()), int(s.size()));
}

} // namespace

TEST_CASE("/backup/logKeys/hashAndRanges") {
	const uint8_t hashes[] = {0xB8, 0x9B, 0xCA, 0x4F};
	for (uint32_t block = 0; block < 4; ++block)
		ASSERT_EQ(int(mutationLogHashByte(block)), int(hashes[block]));

	struct Range {
		uint8_t hash;
		uint64_t begin, end;
	};
	struct Case {
		int64_t begin, end;
		int blockSize;
		std::vector<Range> ranges;
	};
	const Case cases[] = {
	    {0, 2500000, 1000000, {{0xB8, 0, 1000000}, {0x9B, 1000000, 2000000}, {0xCA, 2000000, 2500000}}},
	    {1500000, 1500000, 1000000, {{0x9B, 1500000, 1500000}}},
	    {1000000, 1000000, 1000000, {}},
	    {999999, 1000001, 1000000, {{0xB8, 999999, 1000000}, {0x9B, 1000000, 1000001}}},
	    {950000, 1100000, 100000, {{0xB8, 950000, 1000000}, {0x9B, 1000000, 1100000}}},
	};
	for (const Case& c : cases) {
		Standalone<VectorRef<KeyRangeRef>> ranges = getLogRanges(c.begin, c.end, keyRef(uid), c.blockSize);
		ASSERT_EQ(size_t(ranges.size()), c.ranges.size());
		for (size_t i = 0; i < c.ranges.size(); ++i) {
			ASSERT(ranges[int(i)].begin == keyRef(logKey("\xff\x02/blog/", c.ranges[i].hash, c.ranges[i].begin)));
			ASSERT(ranges[int(i)].end == keyRef(logKey("\xff\x02/blog/", c.ranges[i].hash, c.ranges[i].end)));
		}
	}
	// Begin above end inside one block.
	ASSERT_EQ(errorCodeOf([&] { getLogRanges(1500001, 1500000, keyRef(uid), 1000000); }), error_code_inverted_range);

	// Apply ranges: blocks of 200,000 under the apply prefix.
	Standalone<VectorRef<KeyRangeRef>> apply = getApplyRanges(150000, 450000, keyRef(uid));
	ASSERT_EQ(apply.size(), 3);
	ASSERT(apply[0].begin == keyRef(logKey("\xff\x02/alog/", 0xB8, 150000)));
	ASSERT(apply[2].end == keyRef(logKey("\xff\x02/alog/", 0xB8, 450000)));
	co_return Void();
}

TEST_CASE("/backup/logKeys/pointKeysAndFields") {
	ASSERT(getLogKey(1000000, keyRef(uid)) == keyRef(logKey("\xff\x02/blog/", 0xB8, 1000000)));
	ASSERT(getLogKey(1000001, keyRef(uid)) == keyRef(logKey("\xff\x02/blog/", 0x9B, 1000001)));
	ASSERT(getApplyKey(1000001, keyRef(uid)) == keyRef(logKey("\xff\x02/alog/", 0x9B, 1000001)));

	std::string key = logKey("\xff\x02/blog/", 0x9B, 1000000) + std::string("\x00\x00\x00\x02", 4);
	ASSERT_EQ(key.size(), size_t(37));
	auto [version, part] = logKeyVersionAndPart(keyRef(key));
	ASSERT_EQ(version, uint64_t(1000000));
	ASSERT_EQ(part, 2u);
	ASSERT_EQ(logKeyVersion(keyRef(key)), 1000000);
	// Keys too short for their fields are refused as corrupt data.
	ASSERT_EQ(errorCodeOf([&] { logKeyVersionAndPart(keyRef(key.substr(0, 36))); }), error_code_restore_corrupted_data);
	ASSERT_EQ(errorCodeOf([&] { logKeyVersion(keyRef(key.substr(0, 32))); }), error_code_restore_corrupted_data);
	co_return Void();
}
