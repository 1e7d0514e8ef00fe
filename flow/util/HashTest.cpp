// hashlittle against the published lookup3 vectors; its value is stored in keys, so any change
// is a format change.
#include "flow/util/Hash.h"

#include <cstring>
#include <string>

#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/Hash/hashlittle") {
	struct Case {
		const char* text;
		uint32_t seed;
		uint32_t expected;
	};
	const Case cases[] = {
	    {"", 0, 0xdeadbeef},
	    {"Four score and seven years ago", 0, 0x17770551},
	    {"Four score and seven years ago", 1, 0xcd628161},
	};
	for (const Case& c : cases)
		ASSERT_EQ(hashlittle(c.text, strlen(c.text), c.seed), c.expected);

	// Where the bytes lie in memory does not matter.
	const std::string text = "Four score and seven years ago";
	char buffer[64];
	for (size_t offset = 0; offset < 8; ++offset) {
		memcpy(buffer + offset, text.data(), text.size());
		ASSERT_EQ(hashlittle(buffer + offset, text.size(), 0), 0x17770551u);
	}
	co_return Void();
}
