// Hexadecimal text of bytes and the value of a digit.
#include "flow/util/Hex.h"

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/Hex") {
	ASSERT_EQ(toHex(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
	ASSERT_EQ(toHex(std::string_view("\x01\xab\x10", 3), " "), "01 ab 10");
	ASSERT_EQ(toHex(std::string_view(), " "), "");
	const struct {
		char c;
		int value;
	} digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}};
	for (const auto& d : digits)
		ASSERT_EQ(hexDigitValue(d.c), d.value);
	co_return Void();
}
