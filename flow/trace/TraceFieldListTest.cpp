// Field lists: byte counting, first-match lookups, the numeric parses and their errors, and the
// diagnostic text form.
#include "flow/trace/TraceFieldList.h"

#include <cstdint>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {

TraceFieldList listOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
	TraceFieldList fields;
	for (const auto& [name, value] : pairs)
		fields.append(name, value);
	return fields;
}

} // namespace

TEST_CASE("/flow/TraceFieldList/counts") {
	TraceFieldList fields;
	fields.append("Ab", "cde");
	ASSERT_EQ(fields.pairCount(), 1);
	ASSERT_EQ(fields.byteCount(), 5u);
	// A value replaced in place keeps the count made when it was added.
	fields.pairAt(0).second = "longer value";
	ASSERT_EQ(fields.byteCount(), 5u);
	ASSERT_EQ(errorCodeOf([&] { fields[1]; }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/flow/TraceFieldList/lookups") {
	TraceFieldList fields = listOf({{"Type", "T"}, {"A", "first"}, {"A", "second"}});
	std::string value;
	ASSERT(fields.findValue("A", value));
	ASSERT_EQ(value, "first");
	ASSERT(!fields.findValue("B", value));
	ASSERT_EQ(value, "first");
	ASSERT_EQ(fields.valueOf("A"), "first");
	ASSERT_EQ(errorCodeOf([&] { fields.valueOf("Missing"); }), error_code_attribute_not_found);
	co_return Void();
}

TEST_CASE("/flow/TraceFieldList/numbers") {
	TraceFieldList fields = listOf({{"N", "42"}, {"X", "42x"}, {"Big", "4294967296"}, {"D", "1.5"}, {"S", "abc"}});
	ASSERT_EQ(fields.int32Of("N"), 42);
	ASSERT_EQ(errorCodeOf([&] { fields.int32Of("X"); }), error_code_attribute_not_found);
	ASSERT_EQ(fields.int32Of("X", true), 42);
	ASSERT_EQ(errorCodeOf([&] { fields.int32Of("Big"); }), error_code_attribute_too_large);
	ASSERT_EQ(fields.int64Of("Big"), int64_t(4294967296));
	ASSERT_EQ(fields.uint64Of("Big"), uint64_t(4294967296));

	double d = 0;
	ASSERT(fields.findDouble("D", d));
	ASSERT_EQ(d, 1.5);
	ASSERT(!fields.findDouble("S", d));
	int32_t i = 7;
	ASSERT(!fields.findInt32("Big", i));
	ASSERT(!fields.findInt32("Missing", i));
	ASSERT_EQ(i, 7);
	co_return Void();
}

TEST_CASE("/flow/TraceFieldList/format") {
	ASSERT_EQ(formatTraceFields(listOf({{"A", "1"}, {"B", "x"}})), "\"A\"=\"1\", \"B\"=\"x\"");
	ASSERT_EQ(formatTraceFields(TraceFieldList()), "");
	co_return Void();
}
