// CRC-32C against its published check value, and appending in pieces equals one pass.
#include "flow/util/Crc32c.h"

#include <string>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/Crc32c") {
	const std::string check = "123456789";
	const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
	ASSERT_EQ(crc32c(0, bytes, check.size()), 0xE3069283u);
	ASSERT_EQ(crc32c(crc32c(0, bytes, 4), bytes + 4, 5), 0xE3069283u);
	ASSERT_EQ(crc32c(0xab12fd93, bytes, 0), 0xab12fd93u);
	co_return Void();
}
