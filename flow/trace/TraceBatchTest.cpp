// The trace batch's lines and the order of a dump, written in a child process whose trace log is
// opened for the test.
#include "flow/trace/TraceBatch.h"

#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/trace/TraceLog.h"
#include "flow/trace/TraceSetup.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

TEST_CASE("/flow/TraceBatch/dumpOrder") {
	ScratchDirectory directory;
	ChildOutcome outcome = runInChildProcess([&] {
		traceLog().discardBufferedRecords();
		TraceBatch& batch = processTraceBatch();
		// Lines added before the log opens wait for the dump that opening makes.
		batch.addFaultSite(1, 12, "file.cpp");
		batch.addEventLine("TransactionDebug", 1, "here");
		batch.addAttachLine("A", 1, 255);
		startTraceLogging(Optional<NetworkAddress>(), 10 << 20, 100 << 20, directory.path(), "", "", "", "");
		stopTraceLogging();
	});
	ASSERT(outcome.exited);

	const std::vector<std::string> names = directory.fileNames();
	ASSERT_EQ(names.size(), 1u);
	const std::string all = directory.read(names[0]);
	size_t attach = all.find("Type=\"A\" ID=\"0000000000000001\" To=\"00000000000000ff\"");
	size_t event = all.find("Type=\"TransactionDebug\" ID=\"0000000000000001\" Location=\"here\"");
	size_t fault = all.find("Type=\"BuggifySection\" Activated=\"1\" File=\"file.cpp\" Line=\"12\"");
	ASSERT_NE(attach, std::string::npos);
	ASSERT_NE(event, std::string::npos);
	ASSERT_NE(fault, std::string::npos);
	ASSERT_LT(attach, event);
	ASSERT_LT(event, fault);
	ASSERT_NE(all.find("<Event Severity=\"10\" Time=\""), std::string::npos);
	co_return Void();
}
