// Credentials never survive redaction, whatever they contain; URLs without them pass unchanged.
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/http/RedactedUrl.h"

TEST_CASE("/qvnrpc/HTTP/redactedUrl") {
	// (url, redacted)
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"blobstore://key:secret:token@host:443/name?bucket=b", "blobstore://@host:443/name?bucket=b"},
	    {"blobstore://key:se/cr:et@host/a@b", "blobstore://@host/a@b"},
	    {"blobstore://host/name?bucket=b", "blobstore://host/name?bucket=b"},
	    {"file:///backups/a", "file:///backups/a"},
	    {"no scheme key@host", "no scheme key@host"},
	    {"", ""},
	};
	for (const auto& [url, expected] : cases)
		ASSERT_EQ(redactedUrl(url), expected);
	co_return Void();
}
