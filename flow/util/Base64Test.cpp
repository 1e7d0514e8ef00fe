// Base64 and base64url against the published test vectors, across libb64's line length, and the
// texts strict decoding refuses.
#include "flow/util/Base64.h"

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/Base64/vectors") {
	const struct {
		std::string bytes;
		const char* standard;
		const char* url;
	} cases[] = {
	    {"", "", ""},
	    {"f", "Zg==", "Zg"},
	    {"fo", "Zm8=", "Zm8"},
	    {"foo", "Zm9v", "Zm9v"},
	    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
	    {"\xfb\xff\xbf", "+/+/", "-_-_"},
	};
	for (const auto& c : cases) {
		ASSERT_EQ(base64Encode(c.bytes), std::string(c.standard));
		ASSERT_EQ(base64UrlEncode(c.bytes), std::string(c.url));
		ASSERT(base64Decode(c.standard) == c.bytes);
		ASSERT(base64UrlDecode(c.url) == c.bytes);
	}
	// Longer than one of libb64's output lines: no line break may reach the text.
	std::string all;
	for (int i = 0; i < 256; ++i)
		all += char(i);
	ASSERT_EQ(base64Encode(all).find('\n'), std::string::npos);
	ASSERT(base64Decode(base64Encode(all)) == all);
	ASSERT(base64UrlDecode(base64UrlEncode(all)) == all);
	co_return Void();
}

TEST_CASE("/flow/Base64/refused") {
	for (const char* text : {"Zg=", "Z===", "Zg=a", "Zm9v\n", "Zm-v", "Z"})
		ASSERT(!base64Decode(text).present());
	for (const char* text : {"Zg==", "Zm+v", "Zm/v", "Z", "Zm9vY", "Zm9 "})
		ASSERT(!base64UrlDecode(text).present());
	co_return Void();
}
