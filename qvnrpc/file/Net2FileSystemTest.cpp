// The file system's open path by example: which back end a set of flags gets, the order of the
// wrappers (encrypted, chaos, write checker, back end), and the file suite run again with kernel
// AIO switched off by its knob.
#include "qvnrpc/file/Net2FileSystem.h"

#include <cstring>
#include <string>
#include <typeinfo>

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/tls/StreamCipher.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/AsyncFileChaos.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "qvnrpc/file/AsyncFileEncrypted.h"
#include "qvnrpc/file/AsyncFileKAIO.h"
#include "qvnrpc/file/AsyncFileWriteChecker.h"
#include "support/ScratchDirectory.h"

namespace {

IAsyncFileSystem* fileSystem() {
	if (!IAsyncFileSystem::filesystem()) Net2FileSystem::newFileSystem();
	return IAsyncFileSystem::filesystem();
}

constexpr int64_t uncachedReadWrite = IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE | IAsyncFile::OPEN_UNCACHED;

template <class Wrapper>
Reference<IAsyncFile> inside(const Reference<IAsyncFile>& file) {
	auto* wrapper = dynamic_cast<Wrapper*>(file.getPtr());
	ASSERT(wrapper != nullptr);
	return wrapper->getWrappedFile();
}

} // namespace

TEST_CASE("/qvnrpc/Net2FileSystem/backEndChoice") {
	ScratchDirectory dir;
	const bool kernelAIO = !FLOW_KNOBS->DISABLE_POSIX_KERNEL_AIO;
	struct Case {
		int64_t flags;
		bool disableKnob;
		bool expectKAIO;
	};
	const Case cases[] = {
	    {uncachedReadWrite | IAsyncFile::OPEN_UNBUFFERED, false, kernelAIO},
	    {uncachedReadWrite | IAsyncFile::OPEN_UNBUFFERED | IAsyncFile::OPEN_NO_AIO, false, false},
	    {uncachedReadWrite, false, false},
	    {uncachedReadWrite | IAsyncFile::OPEN_UNBUFFERED, true, false},
	};
	int n = 0;
	for (const Case& c : cases) {
		ScopedFlowKnob<int> disabled(&FlowKnobs::DISABLE_POSIX_KERNEL_AIO,
		                             c.disableKnob ? 1 : FLOW_KNOBS->DISABLE_POSIX_KERNEL_AIO);
		Future<Reference<IAsyncFile>> opening = fileSystem()->open(dir / std::to_string(n++), c.flags, 0600);
		Reference<IAsyncFile> file = co_await opening;
		ASSERT_EQ(dynamic_cast<AsyncFileKAIO*>(file.getPtr()) != nullptr, c.expectKAIO);
		ASSERT_EQ(dynamic_cast<AsyncFileEIO*>(file.getPtr()) != nullptr, !c.expectKAIO);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/Net2FileSystem/wrapperOrder") {
	StreamCipherKey::initGlobalTestKey();
	ScratchDirectory dir;
	// The same history size as the write checker's own tests: the budget is process-wide.
	ScopedFlowKnob<int> history(&FlowKnobs::PAGE_WRITE_CHECKSUM_HISTORY, 2);
	ScopedFlowKnob<bool> chaos(&FlowKnobs::ENABLE_CHAOS_FEATURES, true);
	const int64_t flags = uncachedReadWrite | IAsyncFile::OPEN_NO_AIO | IAsyncFile::OPEN_ENCRYPTED;
	Future<Reference<IAsyncFile>> opening = fileSystem()->open(dir / "stacked", flags, 0600);
	Reference<IAsyncFile> file = co_await opening;
	Reference<IAsyncFile> backEnd =
	    inside<AsyncFileWriteChecker>(inside<AsyncFileChaos>(inside<AsyncFileEncrypted>(file)));
	ASSERT(dynamic_cast<AsyncFileEIO*>(backEnd.getPtr()) != nullptr);
	co_return Void();
}

// The suite that goes through the file system, again on the thread-pool back end alone. The
// incremental delete stays out: its ten seconds go to timed truncation steps, not to the back end.
TEST_CASE("/qvnrpc/Net2FileSystem/fileSuiteWithoutKernelAIO") {
	ScopedFlowKnob<int> disabled(&FlowKnobs::DISABLE_POSIX_KERNEL_AIO, 1);
	int ran = 0;
	std::string skipped;
	for (UnitTest* test = unitTestList; test; test = test->next) {
		const std::string name = test->name;
		const bool inSuite = (name.starts_with("/fileio/") && name != "/fileio/incrementalDelete") ||
		                     name == "qvnrpc/AsyncFileEncrypted" || name == "/qvnrpc/Net2FileSystem/backEndChoice";
		if (!inSuite) continue;
		Future<Void> run = test->func(params);
		co_await run;
		if (Optional<std::string> reason = takeUnitTestSkipReason(); reason.present())
			skipped += (skipped.empty() ? "" : "; ") + name + ": " + reason.get();
		else
			++ran;
	}
	// A suite member that did not apply here leaves the suite incomplete: say so, not a pass.
	if (!skipped.empty()) TEST_SKIP(skipped);
	ASSERT(ran >= 5);
	co_return Void();
}
