// parseWithUnit and parseDurationText as tables. A sign, white space or a product that does not
// fit in 64 bits is refused, so a bad limit is an error rather than a wrapped number.
#include "flow/util/ParseUnits.h"

#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/ParseUnits/withUnit") {
	struct Case {
		const char* text;
		const char* defaultUnit;
		Optional<uint64_t> expected;
	};
	const Case cases[] = {
	    {"10", "MiB", 10485760},
	    {"10", "", {}},
	    {"10KB", "MiB", 10000},
	    {"10kb", "MiB", {}},
	    {"KB", "MiB", {}},
	    {"3GiB", "", 3221225472},
	    {"1B", "", 1},
	    {"2TiB", "", uint64_t(2) << 40},
	    {"10 KB", "", {}},
	    {"-1", "MiB", {}},
	    {"+1", "MiB", {}},
	    {" 1", "MiB", {}},
	    {"18446744073709551615", "B", 18446744073709551615u},
	    {"18446744073709551616", "B", {}},
	    {"17592186044416", "MiB", {}}, // 2^44 MiB = 2^64 bytes
	};
	for (const Case& c : cases)
		ASSERT(parseWithUnit(c.text, c.defaultUnit) == c.expected);
	co_return Void();
}

TEST_CASE("/flow/ParseUnits/duration") {
	struct Case {
		const char* text;
		const char* defaultUnit;
		Optional<uint64_t> expected;
	};
	const Case cases[] = {
	    {"2h", "", 7200},
	    {"2", "m", 120},
	    {"2min", "", {}},
	    {"3d", "", 259200},
	    {"5", "s", 5},
	    {"-2h", "", {}},
	    {"213503982334602d", "", {}}, // just above 2^64 seconds
	};
	for (const Case& c : cases)
		ASSERT(parseDurationText(c.text, c.defaultUnit) == c.expected);
	co_return Void();
}
