// File and directory operations by example, in scratch directories: atomic replacement keeping
// mode and every byte, deletes, directory creation and erasure, whole-file reads and writes, and
// owned temporary files.
#include "flow/platform/Files.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/platform/DirectoryListing.h"
#include "flow/platform/TmpFile.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "support/ScratchDirectory.h"

namespace {

mode_t modeOf(const std::string& path) {
	struct stat facts;
	ASSERT_EQ(stat(path.c_str(), &facts), 0);
	return facts.st_mode & 07777;
}

} // namespace

TEST_CASE("/flow/Files/atomicReplace") {
	ScratchDirectory scratch;
	const std::string target = scratch / "cluster";
	atomicReplace(target, "first");
	ASSERT_EQ(readFileBytes(target, 100), "first");

	ASSERT_EQ(chmod(target.c_str(), 0640), 0);
	const std::string withNul("a\0b", 3);
	for (bool textmode : {true, false}) {
		atomicReplace(target, withNul, textmode);
		ASSERT_EQ(readFileBytes(target, 100), withNul);
		ASSERT_EQ(modeOf(target), mode_t(0640));
	}
	// Only the target is left: the sibling temporary file was renamed onto it.
	ASSERT(findFiles(scratch.path(), "") == std::vector<std::string>{"cluster"});
	co_return Void();
}

TEST_CASE("/flow/Files/atomicReplaceFailure") {
	ScratchDirectory scratch;
	// The target is a directory, so the final rename fails after the temporary file was written.
	createDirectory(scratch / "target/inner");
	TraceEventCapture capture;
	ASSERT_EQ(errorCodeOf([&] { atomicReplace(scratch / "target", "content"); }), error_code_io_error);
	ASSERT_EQ(capture.eventsOfType("AtomicReplace").size(), 1u);
	ASSERT_EQ(TraceEventCapture::field(capture.eventsOfType("AtomicReplace")[0], "Severity"), "20");
	ASSERT(findFiles(scratch.path(), "") == std::vector<std::string>{});
	co_return Void();
}

TEST_CASE("/flow/Files/deleteFile") {
	ScratchDirectory scratch;
	writeFileBytes(scratch / "f", "x");
	TraceEventCapture capture;
	ASSERT(deleteFile(scratch / "f"));
	ASSERT(!deleteFile(scratch / "f"));
	ASSERT(capture.events().empty());
	co_return Void();
}

TEST_CASE("/flow/Files/createDirectory") {
	ScratchDirectory scratch;
	TraceEventCapture capture;
	ASSERT(createDirectory(scratch / "a/b/c/"));
	ASSERT(createDirectory(scratch / "a/b/c"));
	ASSERT(capture.events().empty());
	ASSERT(findDirectories(scratch / "a/b") == std::vector<std::string>({".", "..", "c"}));

	if (geteuid() != 0) {
		createDirectory(scratch / "locked");
		ASSERT_EQ(chmod((scratch / "locked").c_str(), 0500), 0);
		ASSERT_EQ(errorCodeOf([&] { createDirectory(scratch / "locked/x"); }), error_code_file_not_writable);
		ASSERT_EQ(capture.eventsOfType("CreateDirectory").size(), 1u);
		chmod((scratch / "locked").c_str(), 0700);
	}
	co_return Void();
}

TEST_CASE("/flow/Files/eraseDirectoryRecursive") {
	ScratchDirectory scratch;
	ASSERT_EQ(eraseDirectoryRecursive(scratch / "missing"), 0);
	createDirectory(scratch / "tree");
	writeFileBytes(scratch / "tree/one", "1");
	writeFileBytes(scratch / "tree/two", "2");
	createDirectory(scratch / "kept");
	writeFileBytes(scratch / "kept/file", "k");
	// A link into another directory is removed, not followed.
	ASSERT_EQ(symlink((scratch / "kept").c_str(), (scratch / "tree/link").c_str()), 0);
	ASSERT_EQ(eraseDirectoryRecursive(scratch / "tree"), 4);
	ASSERT(fileExists(scratch / "kept/file"));
	co_return Void();
}

TEST_CASE("/flow/Files/readFileBytes") {
	ScratchDirectory scratch;
	writeFileBytes(scratch / "empty", "");
	writeFileBytes(scratch / "ten", "0123456789");
	ASSERT_EQ(readFileBytes(scratch / "empty", 10), "");
	ASSERT_EQ(readFileBytes(scratch / "ten", 10), "0123456789");
	ASSERT_EQ(errorCodeOf([&] { readFileBytes(scratch / "ten", 9); }), error_code_file_too_large);
	ASSERT_EQ(errorCodeOf([&] { readFileBytes(scratch / "missing", 10); }), error_code_file_not_found);
	uint8_t buffer[20];
	ASSERT_EQ(readFileBytes(scratch / "ten", buffer, 20), 10);
	co_return Void();
}

TEST_CASE("/flow/Files/writeFileBytesFailure") {
	ScratchDirectory scratch;
	ASSERT_EQ(errorCodeOf([&] { writeFileBytes(scratch / "no/such/dir", "x"); }), error_code_io_error);
	// /dev/full accepts the open and fails the write.
	ASSERT_EQ(errorCodeOf([] { writeFileBytes("/dev/full", std::string(1 << 16, 'x')); }), error_code_io_error);
	co_return Void();
}

TEST_CASE("/flow/Files/locations") {
	ASSERT_EQ(getDefaultConfigPath(), "/etc/quorvane");
	ASSERT_EQ(getDefaultClusterFilePath(), "/etc/quorvane/qvn.cluster");
	std::string value = "untouched";
	ASSERT(!getEnvironmentVar("QVN_TEST_SURELY_UNSET_VARIABLE", value));
	ASSERT_EQ(value, "untouched");
	ASSERT_EQ(setEnvironmentVar("QVN_TEST_SET_VARIABLE", "", 1), 0);
	ASSERT(getEnvironmentVar("QVN_TEST_SET_VARIABLE", value));
	ASSERT_EQ(value, "");
	co_return Void();
}

TEST_CASE("/flow/Files/TmpFile") {
	ScratchDirectory scratch;
	std::string name;
	{
		TmpFile file(" \t" + scratch.path() + "\r ", "pre");
		name = file.getFileName();
		ASSERT(name.starts_with(scratch.path() + "/pre-"));
		ASSERT_EQ(name.size(), scratch.path().size() + std::string("/pre-xxxx-xxxx-xxxx-xxxx").size());
		ASSERT(fileExists(name));
	}
	ASSERT(!fileExists(name));
	TmpFile destroyed(scratch.path());
	ASSERT(destroyed.destroyFile());
	co_return Void();
}
