// Fast-restore request records: their bytes, one reply endpoint however often a request is
// encoded, and a text form that keeps the container URL (and any secret in it) out of traces.
#include "qvnclient/keys/FastRestoreKeys.h"

#include <string>

#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/UnitTest.h"
#include "support/TestTransport.h"

namespace {
const std::string secretUrl = "blobstore://key:SECRET@host/p?bucket=b";

FastRestoreRequest request() {
	FastRestoreRequest r;
	r.index = 3;
	r.tagName = "t_3"_sr;
	r.url = StringRef(secretUrl);
	r.targetVersion = 100;
	r.range = KeyRange(KeyRangeRef("a"_sr, "b"_sr));
	r.randomUid = UID(1, 2);
	r.addPrefix = "p"_sr;
	r.removePrefix = "q"_sr;
	return r;
}

std::string le32(int n) {
	return std::string(reinterpret_cast<const char*>(&n), 4);
}
} // namespace

TEST_CASE("/qvnclient/FastRestoreKeys/request") {
	ensureTestTransport();
	FastRestoreRequest r = request();
	const std::string value = encodeRestoreRequestValue(r).toString();
	const UID token = r.reply.getRawEndpoint().token;
	ASSERT(token.isValid());
	BinaryWriter tokenBytes(Unversioned());
	tokenBytes << token;
	const std::string expected = std::string("\x00\x00\x01\x63\xb0\x00\x7a\x0e", 8) + le32(3) + le32(3) + "t_3" +
	                             le32(int(secretUrl.size())) + secretUrl + std::string(1, '\0') +
	                             std::string("\x64\0\0\0\0\0\0\0", 8) + le32(1) + "a" + le32(1) + "b" +
	                             std::string("\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0", 16) + le32(1) + "p" + le32(1) +
	                             "q" + tokenBytes.toValue().toString();
	ASSERT(value == expected);
	// The endpoint is registered once: a second encoding carries the same token.
	ASSERT(encodeRestoreRequestValue(r).toString() == value);

	r.proxy = std::string("proxy:3128");
	const std::string withProxy = encodeRestoreRequestValue(r).toString();
	ASSERT(withProxy.size() == value.size() + 4 + 10);

	ASSERT(r.toString().find("SECRET") == std::string::npos && r.toString().find("blobstore") == std::string::npos);
	ASSERT(r.toString().find("tagName:t_3") != std::string::npos);
	co_return Void();
}
