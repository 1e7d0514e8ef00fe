// The chunked fill: chunk sizes and order, the fill byte, and empty ranges.
#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/ZeroRange.h"
#include "support/ScriptedFile.h"

TEST_CASE("/qvnrpc/ZeroRange/chunksInOrder") {
	auto file = makeReference<ScriptedFile>("fill");
	const int64_t offset = 4096;
	Future<Void> filled = zeroRangeHelper(file, offset, 2621440, 0);
	co_await filled;
	ASSERT_EQ(file->log.size(), size_t(3));
	const int64_t expected[3][2] = {
	    {offset, ONE_MEGABYTE}, {offset + ONE_MEGABYTE, ONE_MEGABYTE}, {offset + 2 * ONE_MEGABYTE, 524288}};
	for (int i = 0; i < 3; ++i) {
		const ScriptedFile::Op& op = file->log[i];
		ASSERT(op.kind == 'w' && op.offset == expected[i][0] && op.length == expected[i][1]);
		ASSERT(op.bytes == std::string(size_t(op.length), '\0'));
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/ZeroRange/fillByteAndEmptyRanges") {
	auto file = makeReference<ScriptedFile>("fill");
	for (int64_t length : {0, -5}) {
		Future<Void> none = zeroRangeHelper(file, 0, length, 0);
		co_await none;
	}
	ASSERT(file->log.empty());
	// Only the low byte of the fill value counts.
	Future<Void> filled = zeroRangeHelper(file, 10, 3, 0x1ff);
	co_await filled;
	ASSERT(file->contents == std::string(10, '\0') + "\xff\xff\xff");
	co_return Void();
}
