// incrementKey and withVersionstampPlaceholder by example.
#include "flow/util/KeyHelpers.h"

#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/KeyHelpers/incrementKey") {
	struct Case {
		StringRef key;
		StringRef expected;
	};
	const Case cases[] = {
	    {"ab"_sr, "ac"_sr},
	    {"a\xff"_sr, "b"_sr},
	    {"x\x01\xff\xff"_sr, "x\x02"_sr},
	};
	for (const Case& c : cases)
		ASSERT(incrementKey(c.key) == c.expected);
	for (StringRef bad : {""_sr, "\xff\xff"_sr}) {
		Optional<Error> err;
		try {
			incrementKey(bad);
		} catch (...) {
			err = currentError();
		}
		ASSERT(err.present() && err.get().code() == error_code_internal_error);
	}
	co_return Void();
}

TEST_CASE("/flow/KeyHelpers/versionstampPlaceholder") {
	Standalone<StringRef> key = withVersionstampPlaceholder("abc"_sr);
	ASSERT(key == "abc\0\0\0\0\0\0\0\0\0\0\x03\0\0\0"_sr);
	ASSERT_EQ(key.size(), 17);
	co_return Void();
}
