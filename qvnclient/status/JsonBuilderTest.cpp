// The builders' exact text: separators, escaping, number forms and nesting.
#include <cmath>
#include <limits>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/status/JsonBuilder.h"

TEST_CASE("/qvnclient/status/JsonBuilder") {
	JsonBuilderObject empty;
	ASSERT_EQ(empty.getJson(), "{}");
	JsonArrayBuilder none;
	ASSERT_EQ(none.getJson(), "[]");

	JsonBuilderObject doc;
	doc.setKey("s", std::string("q\"b\\\b\t\n\f\r\x01\xff", 11));
	doc.setKey("t", true);
	doc.setKey("i", int64_t(-5));
	doc.setKey("u", 7);
	doc.setKey("d", 0.5);
	doc.setKey("inf", std::numeric_limits<double>::infinity());
	doc.setKey("nan", std::nan(""));
	JsonArrayBuilder array;
	JsonBuilderObject inner;
	inner.setKey("k", "v");
	array.push_back(inner);
	array.push_back(JsonBuilderObject());
	doc.setKey("a", array);
	ASSERT_EQ(doc.getJson(),
	          std::string("{\"s\":\"q\\\"b\\\\\\b\\t\\n\\f\\r\x01\xff\",\"t\":true,\"i\":-5,\"u\":7,\"d\":0.5,"
	                      "\"inf\":1e99,\"nan\":-999,\"a\":[{\"k\":\"v\"},{}]}"));
	ASSERT_EQ(jsonDoubleText(1e-7), "1e-07");
	co_return Void();
}
