// The trace batch's lines and the order of a dump, written in a child process whose trace log is
// opened for the test.
#include "flow/trace/TraceBatch.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "flow/actor/Assert.h"
#include "flow/platform/ChildProcess.h"
#include "flow/trace/TraceLog.h"
#include "flow/trace/TraceSetup.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/TraceBatch/dumpOrder") {
	char pattern[] = "/tmp/qvn-tracebatch-XXXXXX";
	UNSTOPPABLE_ASSERT(mkdtemp(pattern) != nullptr);
	std::string directory = pattern;
	ChildOutcome outcome = runInChildProcess([&] {
		traceLog().discardBufferedRecords();
		TraceBatch& batch = processTraceBatch();
		// Lines added before the log opens wait for the dump that opening makes.
		batch.addFaultSite(1, 12, "file.cpp");
		batch.addEventLine("TransactionDebug", 1, "here");
		batch.addAttachLine("A", 1, 255);
		startTraceLogging(Optional<NetworkAddress>(), 10 << 20, 100 << 20, directory, "", "", "", "");
		stopTraceLogging();
	});
	ASSERT(outcome.exited);

	std::string name;
	DIR* dir = opendir(directory.c_str());
	while (dirent* entry = readdir(dir))
		if (entry->d_name[0] != '.') name = entry->d_name;
	closedir(dir);
	std::ifstream in(directory + "/" + name);
	std::stringstream text;
	text << in.rdbuf();
	std::system(("rm -rf '" + directory + "'").c_str());

	std::string all = text.str();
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
