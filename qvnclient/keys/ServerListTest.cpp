// Server-list and process-class keys: their bytes and their decoding.
#include "qvnclient/keys/ServerList.h"

#include <string>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeys.h"

TEST_CASE("/qvnclient/ServerList/keys") {
	const UID server(0x0102030405060708ULL, 9);
	const Key listKey = encodeServerListKey(server);
	ASSERT(listKey.toString() == std::string("\xff/serverList/\x08\x07\x06\x05\x04\x03\x02\x01\x09\0\0\0\0\0\0\0", 29));
	ASSERT(decodeServerListKey(listKey) == server);

	const Key classKey = encodeProcessClassKey("p1"_sr);
	ASSERT(classKey.toString() == std::string("\xff/processClass/\x02\x00\x00\x00p1", 21));
	ASSERT(decodeProcessClassKey(classKey) == "p1"_sr);
	ASSERT(decodeProcessClassKey(encodeProcessClassKey(""_sr)) == ""_sr);
	ASSERT(decodeProcessClassKeyOld(encodeUidPrefixedKey(processClassPrefix, server)) == server);

	// A key shorter than its prefix, or ending inside its field, is refused.
	ASSERT(errorCodeOf([] { decodeServerListKey("\xff/server"_sr); }) == error_code_internal_error);
	ASSERT(errorCodeOf([&] { decodeServerListKey(listKey.substr(0, 28)); }) == error_code_serialization_failed);
	ASSERT(errorCodeOf([&] { decodeProcessClassKey(classKey.substr(0, 20)); }) == error_code_serialization_failed);
	co_return Void();
}
