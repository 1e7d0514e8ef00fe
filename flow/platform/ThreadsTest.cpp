// Threads and file facts by example: named threads, missing libraries and symbols, the executable
// path, and the device of a path that does not exist yet.
#include "flow/platform/Threads.h"

#include <cstring>
#include <string>

#include <sys/stat.h>

#include "flow/actor/Assert.h"
#include "flow/platform/Files.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"

namespace {

void* recordName(void* out) {
	pthread_getname_np(pthread_self(), static_cast<char*>(out), 16);
	return nullptr;
}

} // namespace

TEST_CASE("/flow/Threads/startThread") {
	TraceEventCapture capture;
	char name[16] = {};
	ThreadHandle thread = startThread(recordName, name, 256 << 10, "qvn-test-named");
	joinThread(thread);
	ASSERT_EQ(std::string(name), "qvn-test-named");
	ASSERT(capture.events().empty());
	co_return Void();
}

TEST_CASE("/flow/Threads/facts") {
	TraceEventCapture capture;
	ASSERT(openSharedLibrary("libqvn-no-such-library.so") == nullptr);
	ASSERT_EQ(capture.eventsOfType("LoadLibraryFailed").size(), 1u);
	void* self = openSharedLibrary("libc.so.6");
	ASSERT(self);
	ASSERT(findLibrarySymbol(self, "qvn_no_such_symbol") == nullptr);
	ASSERT_EQ(capture.eventsOfType("LoadFunctionFailed").size(), 1u);
	ASSERT(findLibrarySymbol(self, "strlen") != nullptr);
	releaseSharedLibrary(self);

	ASSERT(getExecutablePath().ends_with("qvntest"));
	ASSERT_EQ(readExecutablePath(), getExecutablePath());

	ScratchDirectory scratch;
	writeFileBytes(scratch / "file", "12345");
	ASSERT_EQ(fileSize(scratch / "file"), 5);
	ASSERT_EQ(fileSize(scratch / "missing"), 0);
	ASSERT_EQ(getModificationTime(scratch / "missing"), 0);
	ASSERT(canOpenDirectory(scratch.path()) && !canOpenDirectory(scratch / "file"));
	struct stat facts;
	stat(scratch.path().c_str(), &facts);
	ASSERT_EQ(getFileSystemDevice(scratch / "not/yet/there"), uint64_t(facts.st_dev));
	co_return Void();
}
