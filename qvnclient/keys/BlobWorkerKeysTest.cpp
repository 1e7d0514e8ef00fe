// Blob worker and blob-restore keys by example: layouts, order, the affinity value's bytes.
#include "qvnclient/keys/BlobWorkerKeys.h"

#include <string>

#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemKeys.h"

TEST_CASE("/qvnclient/BlobWorkerKeys/workers") {
	const Key listKey = encodeBlobWorkerListKey(UID(1, 2));
	ASSERT_EQ(listKey.size(), 10 + 16);
	ASSERT(decodeBlobWorkerListKey(listKey) == UID(1, 2));
	// Little-endian halves: first half's low byte first.
	ASSERT(encodeBlobWorkerListKey(UID(0x100, 0)) < encodeBlobWorkerListKey(UID(2, 0)));
	ASSERT(decodeBlobWorkerAffinityKey(encodeBlobWorkerAffinityKey(UID(3, 4))) == UID(3, 4));

	const Value affinity = encodeBlobWorkerAffinityValue(UID(1, 2));
	ASSERT(affinity.substr(0, 8) == StringRef(std::string("\x00\x00\x00\x72\xb0\x00\x7a\x0e", 8)));
	const std::string halves("\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0", 16);
	ASSERT(affinity.toString().find(halves) != std::string::npos);
	ASSERT(decodeBlobWorkerAffinityValue(affinity) == UID(1, 2));
	co_return Void();
}

TEST_CASE("/qvnclient/BlobWorkerKeys/restoreKeys") {
	const KeyRange single = rangeOfKey("k"_sr);
	const Key command = encodeBlobRestoreCommandKey(single);
	// The single-key form: the end key, then an empty key.
	ASSERT(command ==
	       StringRef(std::string("\xff\x02/blobRestoreCommand/") + std::string("\x02\0\0\0k\0\0\0\0\0", 10)));
	ASSERT(decodeBlobRestoreCommandKey(command) == single);
	const KeyRangeRef range("a"_sr, "b"_sr);
	ASSERT(decodeBlobRestoreArgKey(encodeBlobRestoreArgKey(range)) == range);
	ASSERT(encodeBlobRestoreArgKey(range).startsWith(blobRestoreArgKeys.begin));
	co_return Void();
}
