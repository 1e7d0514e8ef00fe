// Big-endian coding at every width: the bytes in order, and reading back what was written.
#include "flow/util/BigEndian.h"

#include <string>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/BigEndian") {
	const uint64_t value = 0x0102030405060708;
	for (int n = 0; n <= 8; ++n) {
		uint8_t out[8] = {};
		writeBigEndian(out, value, n);
		for (int i = 0; i < n; ++i)
			ASSERT_EQ(int(out[i]), 9 - n + i);
		const uint64_t low = n == 8 ? value : value & ((uint64_t(1) << (8 * n)) - 1);
		ASSERT_EQ(readBigEndian(out, n), low);
	}
	uint8_t two[2];
	writeBigEndian(two, uint16_t(0xfe01));
	ASSERT(two[0] == 0xfe && two[1] == 0x01);
	ASSERT_EQ(readBigEndian<uint16_t>(two), uint16_t(0xfe01));
	uint8_t eight[8];
	writeBigEndian(eight, ~uint64_t(0) - 1);
	ASSERT_EQ(readBigEndian<uint64_t>(eight), ~uint64_t(0) - 1);
	ASSERT_EQ(int(eight[7]), 0xfe);
	co_return Void();
}
