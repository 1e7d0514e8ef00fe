// The strict reader of status texts by example: what passes, and which error each bad text gives.
#include "qvnclient/status/StatusObject.h"

#include <string>

#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/status/readJSONStrict") {
	// Text, whether comments are allowed, and the error of the object reader (0: none).
	const struct {
		std::string text;
		bool comments;
		int error;
	} cases[] = {
	    {"{}", false, 0},
	    {" {\"a\": [1, 2]}\n", false, 0},
	    {"// leading\n{\"a\": 1} /* trailing */", true, 0},
	    {"// leading\n{\"a\": 1}", false, error_code_json_malformed},
	    {"[1, 2]", false, error_code_json_malformed},
	    {"17", false, error_code_json_malformed},
	    {"", false, error_code_json_malformed},
	    {"{\"a\": 1", false, error_code_json_malformed},
	    {"{\"a\": }", false, error_code_json_malformed},
	    {"{} x", false, error_code_json_eof_expected},
	    {"{}{}", false, error_code_json_eof_expected},
	};
	for (const auto& c : cases) {
		int error = 0;
		try {
			readJSONObjectStrict(c.text, c.comments);
		} catch (Error& e) {
			error = e.code();
		}
		ASSERT_EQ(error, c.error);
	}
	// Any single value passes the plain reader.
	ASSERT(readJSONStrict("[1, 2]").is_array());
	ASSERT_EQ(readJSONStrict(" {\"a\": 3} ")["a"].get<int>(), 3);
	co_return Void();
}
