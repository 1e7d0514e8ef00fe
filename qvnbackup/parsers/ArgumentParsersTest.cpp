// The argument parsers on good and bad input, with the messages users see.
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnbackup/parsers/ArgumentParsers.h"
#include "support/MemoryStream.h"

TEST_CASE("/qvnbackup/parsers/unescapeKeyString") {
	struct Case {
		std::string text;
		std::string result;
		std::string err;
	};
	const Case cases[] = {
	    {"a\\x41b", "aAb", ""},
	    {"a\\ b", "a b", ""},
	    {"a\\\\", "a\\", ""},
	    {"\\\"\\;", "\";", ""},
	    {"\\xff\\x00", std::string("\xff\0", 2), ""},
	    {"abc\\", "", "Invalid hex string at: 3\n"},
	    {"\\x4", "", "Invalid hex string at: 0\n"},
	    {"\\x4g", "", "Invalid hex string at: 0\n"},
	    {"\\q", "", "Invalid hex string at: 0\n"},
	    // Positions count in the text as it stands after earlier escapes.
	    {"\\x41\\q", "", "Invalid hex string at: 1\n"},
	};
	for (const Case& c : cases) {
		MemoryStream err;
		bool failed = false;
		std::string result = unescapeKeyString(c.text, failed, err);
		ASSERT_EQ(result, c.result);
		ASSERT_EQ(failed, !c.err.empty());
		ASSERT_EQ(err.text(), c.err);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/parsers/splitPrefixedOption") {
	const std::pair<const char*, Optional<std::string>> cases[] = {
	    {"--knob-foo-bar", std::string("foo_bar")},
	    {"--knob_foo", std::string("foo")},
	    {"--knob-", std::string("")},
	    {"--knob", {}},
	    {"--knobfoo", {}},
	    {"x--knob-a", {}},
	};
	for (const auto& [text, expected] : cases)
		ASSERT(splitPrefixedOption("--knob", text) == expected);
	co_return Void();
}

TEST_CASE("/qvnbackup/parsers/versionArgument") {
	const int64_t day = 86400LL * 1000000;
	const std::pair<const char*, Optional<int64_t>> cases[] = {
	    {"1d", -day},
	    {"1days", -day},
	    {"0.5d", -day / 2},
	    {"-5", int64_t(-5)},
	    {"12abc", int64_t(12)},
	    {" 7", int64_t(7)},
	    {"9223372036854775807", INT64_MAX},
	    {"abc", {}},
	    {"xd", {}},
	    {"", {}},
	};
	for (const auto& [text, expected] : cases)
		ASSERT(tryParseVersionArgument(text, 1000000) == expected);
	co_return Void();
}

namespace {

std::vector<std::pair<std::string, std::string>> rangesOf(const KeyRanges& ranges) {
	std::vector<std::pair<std::string, std::string>> out;
	for (const KeyRangeRef& r : ranges)
		out.emplace_back(r.begin.toString(), r.end.toString());
	return out;
}

} // namespace

TEST_CASE("/qvnbackup/parsers/keyRangeArguments") {
	using Ranges = std::vector<std::pair<std::string, std::string>>;
	struct Case {
		std::string text;
		Ranges ranges;
		std::string err; // non-empty: invalid_option_value is thrown after it
	};
	const Case cases[] = {
	    {"a", {{"a", "b"}}, ""},
	    {"a c", {{"a", "c"}}, ""},
	    {"a c;x y", {{"a", "c"}, {"x", "y"}}, ""},
	    {"\"a b\" c", {{"a b", "c"}}, ""},
	    {"  a   c  ", {{"a", "c"}}, ""},
	    {";;", {}, ""},
	    {"", {}, ""},
	    {"a; b\\q c", {{"a", "b"}}, ""},
	    {"\"a\";", {{"a", "b"}}, ""},
	    {"a\\ b", {{"a b", "a c"}}, ""},
	    {"a\\x00 a\\xff", {{std::string("a\0", 2), "a\xff"}}, ""},
	    {"\"\" a", {{"", "a"}}, ""},
	    {"a\tb", {{"a\tb", "a\tc"}}, ""},
	    {"a\xff", {{"a\xff", "b"}}, ""},
	    {"c a", {}, "ERROR: Invalid key range `c a' reported error Range begin key larger than end key\n"},
	    {"a b c", {}, "ERROR: Invalid key range identified with 3 keys"},
	    // Earlier groups stay appended when a later one fails.
	    {"a; z b", {{"a", "b"}}, "ERROR: Invalid key range `z b' reported error Range begin key larger than end key\n"},
	    // Neither the empty key nor one of only 0xFF bytes has a range of the keys after it.
	    {"\"\"", {}, "ERROR: Invalid key range `': no key follows every key that begins with it\n"},
	    {"\\xff\\xff", {}, "ERROR: Invalid key range `\\xff\\xff': no key follows every key that begins with it\n"},
	};
	for (const Case& c : cases) {
		MemoryStream err;
		KeyRanges ranges;
		Optional<Error> failure;
		try {
			parseKeyRangeArguments(c.text, ranges, err);
		} catch (...) {
			failure = currentError();
		}
		ASSERT_EQ(failure.present(), !c.err.empty());
		if (failure.present()) ASSERT_EQ(failure.get().code(), error_code_invalid_option_value);
		ASSERT_EQ(err.text(), c.err);
		ASSERT(rangesOf(ranges) == c.ranges);
	}
	// Repeated lists accumulate in one vector.
	KeyRanges ranges;
	parseKeyRangeArguments("a", ranges);
	parseKeyRangeArguments("m n", ranges);
	ASSERT((rangesOf(ranges) == Ranges{{"a", "b"}, {"m", "n"}}));
	co_return Void();
}
