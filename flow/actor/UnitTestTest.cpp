// The unit-test registry by example: registration order and the parameters' text conversions.
#include <utility>

#include "flow/actor/UnitTest.h"

namespace {
Future<Void> noTest(const UnitTestParameters&) {
	return Void();
}
} // namespace

TEST_CASE("/flow/UnitTest/registration") {
	static UnitTest a, b, c;
	UnitTest* saved = std::exchange(unitTestList, nullptr);
	registerUnitTest(&a, "A", "a.cpp", 1, noTest);
	registerUnitTest(&b, "B", "b.cpp", 2, noTest);
	registerUnitTest(&c, "C", "c.cpp", 3, noTest);
	UnitTest* listed = std::exchange(unitTestList, saved);
	ASSERT(listed == &c && c.next == &b && b.next == &a && a.next == nullptr);
	ASSERT_EQ(std::string(b.name), "B");
	ASSERT_EQ(b.line, 2);
	co_return Void();
}

TEST_CASE("/flow/UnitTest/parameters") {
	UnitTestParameters p;
	p.set("n", int64_t(42));
	ASSERT_EQ(p.get("n").get(), "42");
	p.set("x", 0.5);
	ASSERT_EQ(p.get("x").get(), "0.5");
	p.set("x", 1e-05);
	ASSERT_EQ(p.get("x").get(), "1e-05");

	struct IntCase {
		const char* text;
		int64_t value;
	};
	for (IntCase c : {IntCase{"12abc", 12}, IntCase{"abc", 0}, IntCase{"  -7", -7}}) {
		p.set("i", c.text);
		ASSERT_EQ(p.getInt("i").get(), c.value);
	}
	p.set("d", "1e3");
	ASSERT_EQ(p.getDouble("d").get(), 1000.0);
	ASSERT(!p.get("missing").present() && !p.getInt("missing").present() && !p.getDouble("missing").present());
	co_return Void();
}
