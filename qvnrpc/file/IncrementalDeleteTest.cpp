// The stepwise delete over a scripted file system: the order of open, delete, truncations and
// syncs, step sizes fixed at the call, missing names, and running on when its future is dropped.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/platform/Files.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/IncrementalDelete.h"
#include "support/ScratchDirectory.h"
#include "support/ScriptedFile.h"
#include "support/FileSystemScope.h"

namespace {

std::vector<std::string> steps(const ScriptedFile& file) {
	std::vector<std::string> out;
	for (const ScriptedFile::Op& op : file.log)
		out.push_back(op.kind == 't' ? "t" + std::to_string(op.offset) : std::string(1, op.kind));
	return out;
}

} // namespace

TEST_CASE("/qvnrpc/IncrementalDelete/steps") {
	ScratchDirectory dir;
	// The existence check looks at the disk; the rest goes through the scripted file system.
	const std::string name = dir / "big";
	writeFileBytes(name, "x");
	ScriptedFileSystem fs;
	FileSystemScope scope(&fs);
	auto file = makeReference<ScriptedFile>(name, std::string(2500, 'x'));
	fs.files[name] = file;
	{
		ScopedFlowKnob<int64_t> amount(&FlowKnobs::INCREMENTAL_DELETE_TRUNCATE_AMOUNT, 1000);
		ScopedFlowKnob<double> interval(&FlowKnobs::INCREMENTAL_DELETE_INTERVAL, 0.001);
		// Dropped at once; the delete runs on, with the step size of its call.
		incrementalDeleteFile(name, true);
		amount.set(10);
	}
	ASSERT(fs.deletes == std::vector<std::string>({name}) && fs.opens.size() == 1);
	ASSERT_EQ(fs.opens[0].second,
	          int64_t(IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_UNBUFFERED | IAsyncFile::OPEN_UNCACHED));
	Future<Void> pause = delay(0.1);
	co_await pause;
	ASSERT(steps(*file) == std::vector<std::string>({"t2500", "s", "t1500", "s", "t500", "s"}));
	ASSERT_EQ(file->referenceCount(), 1);
	co_return Void();
}

TEST_CASE("/qvnrpc/IncrementalDelete/emptyAndMissingFiles") {
	ScratchDirectory dir;
	const std::string empty = dir / "empty";
	writeFileBytes(empty, "");
	ScriptedFileSystem fs;
	FileSystemScope scope(&fs);
	auto file = makeReference<ScriptedFile>(empty);
	fs.files[empty] = file;
	Future<Void> emptyDeleted = incrementalDeleteHelper(empty, false, 1000, 0.001);
	co_await emptyDeleted;
	ASSERT(fs.opens.size() == 1 && file->log.empty());
	Future<Void> missingDeleted = incrementalDeleteHelper(dir / "missing", false, 1000, 0.001);
	co_await missingDeleted;
	ASSERT(fs.opens.size() == 1 && fs.deletes == std::vector<std::string>({empty, dir / "missing"}));
	co_return Void();
}
