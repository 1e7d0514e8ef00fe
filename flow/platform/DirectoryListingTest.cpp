// Directory listings by example: selection by type and suffix, bytewise order, links (dangling,
// looping, back up the tree), missing directories, and the tree walks.
#include "flow/platform/DirectoryListing.h"

#include <string>
#include <vector>

#include <unistd.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/platform/Files.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"

using Names = std::vector<std::string>;

TEST_CASE("/flow/DirectoryListing/select") {
	ScratchDirectory scratch;
	for (const char* name : {"b.log", "B.log", "a.log", "x.logz", "log10.log", "log9.log"})
		writeFileBytes(scratch / name, "");
	createDirectory(scratch / "dir.log");
	ASSERT_EQ(symlink("a.log", (scratch / "link.log").c_str()), 0);
	ASSERT_EQ(symlink("dir.log", (scratch / "dirlink").c_str()), 0);
	ASSERT_EQ(symlink("nowhere", (scratch / "dangling.log").c_str()), 0);

	TraceEventCapture capture;
	ASSERT(findFiles(scratch.path(), ".log") ==
	       Names({"B.log", "a.log", "b.log", "link.log", "log10.log", "log9.log"}));
	ASSERT_EQ(findFiles(scratch.path(), "").size(), 7u);
	ASSERT(findDirectories(scratch.path()) == Names({".", "..", "dir.log", "dirlink"}));
	ASSERT(findDirectories(scratch / "dir.log") == Names({".", ".."}));
	ASSERT(!capture.eventsOfType("StatFailed").empty());
	ASSERT_EQ(TraceEventCapture::field(capture.eventsOfType("StatFailed")[0], "Severity"), "20");

	std::vector<std::string> async = co_await findFilesAsync(scratch.path(), ".log");
	ASSERT(async == findFiles(scratch.path(), ".log"));
	co_return Void();
}

TEST_CASE("/flow/DirectoryListing/missingAndLoops") {
	ScratchDirectory scratch;
	TraceEventCapture capture;
	ASSERT(findFiles(scratch / "missing", "").empty());
	ASSERT(findDirectories(scratch / "missing").empty());
	std::vector<std::string> walked;
	findFilesRecursively(scratch / "missing", walked);
	ASSERT(walked.empty());
	ASSERT(capture.events().empty());

	ASSERT_EQ(symlink("self", (scratch / "self").c_str()), 0);
	bool failed = false;
	try {
		findFiles(scratch.path(), "");
	} catch (Error& e) {
		failed = e.code() == error_code_platform_error;
	}
	ASSERT(failed);
	ASSERT_EQ(TraceEventCapture::field(capture.eventsOfType("StatFailed").back(), "Severity"), "40");
	co_return Void();
}

TEST_CASE("/flow/DirectoryListing/walk") {
	ScratchDirectory scratch;
	createDirectory(scratch / "sub");
	createDirectory(scratch / "empty");
	writeFileBytes(scratch / "b", "");
	writeFileBytes(scratch / "a", "");
	writeFileBytes(scratch / "sub/c", "");
	// A link back up the tree is not walked again.
	ASSERT_EQ(symlink("..", (scratch / "sub/up").c_str()), 0);
	const Names expected({scratch / "a", scratch / "b", scratch / "sub/c"});

	Names walked;
	findFilesRecursively(scratch.path(), walked);
	ASSERT(walked == expected);

	Names walkedAsync;
	co_await platform::findFilesRecursivelyAsync(scratch.path(), &walkedAsync);
	ASSERT(walkedAsync == expected);
	co_return Void();
}
