// format and vsformat on both sides of the 200-byte stack buffer.
#include "flow/util/Format.h"

#include <string>

#include "flow/actor/UnitTest.h"

namespace {

int formatInto(std::string& out, const char* fmt, ...) {
	va_list args;
	va_start(args, fmt);
	int n = vsformat(out, fmt, args);
	va_end(args);
	return n;
}

} // namespace

TEST_CASE("/flow/Format/lengths") {
	ASSERT_EQ(format("%d-%s", 42, "x"), "42-x");
	for (int length : {0, 199, 200, 201, 5000}) {
		std::string out = "old";
		ASSERT_EQ(formatInto(out, "%s%s", std::string(length / 2, 'a').c_str(),
		                     std::string(length - length / 2, 'b').c_str()),
		          length);
		ASSERT_EQ(int(out.size()), length);
		ASSERT(out == std::string(length / 2, 'a') + std::string(length - length / 2, 'b'));
	}
	co_return Void();
}
