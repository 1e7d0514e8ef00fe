// Blob restore status and arguments in both stored forms, by example.
#include "qvnclient/keys/BlobRestoreRecords.h"

#include "flow/serialize/ObjectSerializer.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

TEST_CASE("/SystemData/blobRestoreRecords") {
	Arena arena;
	BlobRestoreCommandRecord command;
	command.phase = 6;
	command.secondNumber = -1;
	command.values.push_back(arena, 7);
	command.values.push_back(arena, -8);
	command.text = "running"_sr;
	const Value binary = encodeBlobRestoreCommandValue(command);
	ASSERT(binary == "\x00\x00\x01\x71\xb0\x00\x7a\x0e\x06\x00\x00\x00\xff\xff\xff\xff\x02\x00\x00\x00"
	                 "\x07\x00\x00\x00\x00\x00\x00\x00\xf8\xff\xff\xff\xff\xff\xff\xff\x01\x07\x00\x00\x00"
	                 "running"_sr);
	const Value object = ObjectWriter::toValue(command, IncludeVersion(currentProtocolVersion().withObjectFormFlag()));
	for (const Value& stored : {binary, object}) {
		Standalone<BlobRestoreCommandRecord> read = decodeBlobRestoreCommandValue(stored);
		ASSERT(read.phase == 6 && read.secondNumber == -1 && read.values.size() == 2 && read.values[1] == -8);
		ASSERT(read.text.present() && read.text.get() == "running"_sr);
	}
	const Standalone<BlobRestoreCommandRecord> fresh =
	    decodeBlobRestoreCommandValue(encodeBlobRestoreCommandValue(BlobRestoreCommandRecord()));
	ASSERT(fresh.phase == 0 && fresh.values.empty() && !fresh.text.present());

	BlobRestoreArgsRecord args;
	ASSERT(!decodeBlobRestoreArgsValue(encodeBlobRestoreArgsValue(args)).targetVersion.present());
	args.targetVersion = 12345;
	ASSERT(decodeBlobRestoreArgsValue(encodeBlobRestoreArgsValue(args)).targetVersion.get() == 12345);
	const Value argsObject = ObjectWriter::toValue(args, IncludeVersion(currentProtocolVersion().withObjectFormFlag()));
	ASSERT(decodeBlobRestoreArgsValue(argsObject).targetVersion.get() == 12345);

	// A values count beyond the bytes left is refused before anything is reserved.
	ASSERT_EQ(errorCodeOf([] {
		          decodeBlobRestoreCommandValue(
		              "\x00\x00\x01\x71\xb0\x00\x7a\x0e\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\x00"_sr);
	          }),
	          error_code_serialization_failed);
	co_return Void();
}
