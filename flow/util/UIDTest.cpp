// Tests of UID: validity, order, and the text forms.
#include "flow/util/UID.h"

#include <cstdint>
#include <string>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/UID/order") {
	ASSERT(!UID().isValid());
	ASSERT(UID(1, 0).isValid() && UID(0, 1).isValid());
	ASSERT(UID(0, UINT64_MAX) < UID(1, 0));
	ASSERT(UID(1, 0) < UID(uint64_t(1) << 63, 0));
	ASSERT(UID(5, 1) < UID(5, 2));
	ASSERT(UID(5, 2) == UID(5, 2) && UID(5, 2) != UID(2, 5));
	co_return Void();
}

TEST_CASE("/flow/UID/text") {
	struct Case {
		UID id;
		const char* text;
		const char* shortText;
	};
	const Case cases[] = {
	    {UID(1, 2), "00000000000000010000000000000002", "0000000000000001"},
	    {UID(0xabcdef0123456789, 0xfedcba9876543210), "abcdef0123456789fedcba9876543210", "abcdef0123456789"},
	    {UID(), "00000000000000000000000000000000", "0000000000000000"},
	    {UID(UINT64_MAX, UINT64_MAX), "ffffffffffffffffffffffffffffffff", "ffffffffffffffff"},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(c.id.toString(), c.text);
		ASSERT_EQ(c.id.shortString(), c.shortText);
		ASSERT(UID::fromString(c.text) == c.id);
		ASSERT(UID::fromStringChecked(c.text) == c.id);
	}
	ASSERT(UID::fromString("ABCDEF0123456789FEDCBA9876543210") == UID(0xabcdef0123456789, 0xfedcba9876543210));

	const std::string malformed[] = {
	    "0000000000000001000000000000002",   // 31 characters
	    "000000000000000100000000000000020", // 33 characters
	    "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
	    "",
	};
	for (const std::string& text : malformed) {
		int code = 0;
		try {
			UID::fromStringChecked(text);
		} catch (...) {
			Error e = currentError();
			code = e.code();
		}
		ASSERT_EQ(code, error_code_operation_failed);
		code = 0;
		try {
			UID::fromString(text);
		} catch (...) {
			Error e = currentError();
			code = e.code();
		}
		ASSERT_EQ(code, error_code_internal_error);
	}
	co_return Void();
}
