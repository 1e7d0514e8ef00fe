// Trace files on disk: names and indexes, the partial-file suffix, skipping taken names, the
// size-budget clean-up (which spares every other process name) and retrying a missing directory.
#include "flow/trace/FileTraceLogWriter.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"

namespace {

struct TempDirectory : ScratchDirectory {
	std::string file(const std::string& name) const { return *this / name; }
	void create(const std::string& name, size_t bytes) const { std::ofstream(file(name)) << std::string(bytes, 'x'); }
	bool exists(const std::string& name) const {
		struct stat st;
		return stat(file(name).c_str(), &st) == 0;
	}
};

Reference<FileTraceLogWriter> makeWriter(
    const std::string& directory, const std::string& processName, const std::string& suffix, uint64_t budget,
    Reference<ITraceLogIssuesReporter> issues = makeReference<IssuesList>(), std::function<void()> onError = [] {}) {
	return makeReference<FileTraceLogWriter>(directory, processName,
	                                         directory + "/" + processName + ".1700000000.abcdef", "xml", suffix,
	                                         budget, onError, issues);
}

} // namespace

TEST_CASE("/flow/FileTraceLogWriter/indexWidth") {
	const std::pair<uint32_t, int> cases[] = {{1, 0}, {9, 0}, {10, 1}, {99, 1}, {100, 2}, {4294967295u, 9}};
	for (const auto& [index, width] : cases)
		ASSERT_EQ(FileTraceLogWriter::indexWidth(index), width);
	co_return Void();
}

TEST_CASE("/flow/FileTraceLogWriter/partialSuffixAndRoll") {
	TempDirectory dir;
	auto writer = makeWriter(dir.path(), "p.1", ".part", 0);
	writer->open();
	ASSERT_EQ(writer->path(), dir.file("p.1.1700000000.abcdef.0.1.xml.part"));
	writer->write("hello");
	writer->write("");
	writer->roll();
	ASSERT(dir.exists("p.1.1700000000.abcdef.0.1.xml"));
	ASSERT(!dir.exists("p.1.1700000000.abcdef.0.1.xml.part"));
	ASSERT_EQ(writer->path(), dir.file("p.1.1700000000.abcdef.0.2.xml.part"));
	writer->close();
	ASSERT(dir.exists("p.1.1700000000.abcdef.0.2.xml"));
	std::ifstream first(dir.file("p.1.1700000000.abcdef.0.1.xml"));
	std::string text;
	first >> text;
	ASSERT_EQ(text, "hello");
	// Without a file, writes do nothing.
	writer->write("lost");
	co_return Void();
}

TEST_CASE("/flow/FileTraceLogWriter/takenNameSkipped") {
	TempDirectory dir;
	dir.create("p.1.1700000000.abcdef.0.1.xml", 0);
	int errors = 0;
	auto writer = makeWriter(dir.path(), "p.1", "", 0, makeReference<IssuesList>(), [&] { ++errors; });
	writer->open();
	ASSERT_EQ(writer->path(), dir.file("p.1.1700000000.abcdef.0.2.xml"));
	ASSERT_EQ(errors, 1);
	writer->close();
	co_return Void();
}

// The budget counts only this process's files: a process whose name extends this one's (pid 12
// beside pid 1, port 45001 beside 4500) keeps all of its files.
TEST_CASE("/flow/FileTraceLogWriter/cleanUpBudget") {
	TempDirectory dir;
	const char* older = "p.1.1600000000.aaaaaa.0.1.xml";
	const char* newer = "p.1.1600000000.aaaaaa.0.2.xml";
	const char* unfinished = "p.1.1600000000.aaaaaa.0.3.xml.part";
	const char* pidPrefixed = "p.12.1500000000.bbbbbb.0.1.xml";
	const char* otherExtension = "p.1.1500000000.cccccc.0.1.json";
	const char* otherProcess = "q.1.1500000000.dddddd.0.1.xml";
	for (const char* name : {older, newer, unfinished, pidPrefixed, otherExtension, otherProcess})
		dir.create(name, 100);

	auto writer = makeWriter(dir.path(), "p.1", ".part", 150);
	writer->cleanUpDirectory();
	// The unfinished file got its final name and, being newest, is kept; the budget is then met.
	ASSERT(dir.exists("p.1.1600000000.aaaaaa.0.3.xml"));
	ASSERT(!dir.exists(unfinished));
	ASSERT(dir.exists(newer));
	ASSERT(!dir.exists(older));
	for (const char* name : {pidPrefixed, otherExtension, otherProcess})
		ASSERT(dir.exists(name));

	// A budget smaller than the newest file still keeps it.
	auto tight = makeWriter(dir.path(), "p.1", ".part", 1);
	tight->cleanUpDirectory();
	ASSERT(dir.exists("p.1.1600000000.aaaaaa.0.3.xml"));
	ASSERT(!dir.exists(newer));
	ASSERT(dir.exists(pidPrefixed));

	// Budget 0 touches nothing.
	dir.create(older, 100);
	makeWriter(dir.path(), "p.1", ".part", 0)->cleanUpDirectory();
	ASSERT(dir.exists(older));
	co_return Void();
}

// A missing directory is retried until it exists; meanwhile the problem is an open issue and
// every attempt calls the error callback.
TEST_CASE("/flow/FileTraceLogWriter/missingDirectory") {
	TempDirectory dir;
	std::string missing = dir.file("later");
	auto issues = makeReference<IssuesList>();
	std::atomic<int> errors = 0;
	auto writer = makeWriter(missing, "p.1", "", 0, issues, [&] { ++errors; });
	std::atomic<bool> opened = false;
	std::thread opener([&] {
		writer->open();
		opened = true;
	});
	while (errors == 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	std::set<std::string> open;
	issues->listIssues(open);
	ASSERT(open.count("trace_log_could_not_create_file"));
	ASSERT(!opened);
	UNSTOPPABLE_ASSERT(mkdir(missing.c_str(), 0775) == 0);
	opener.join();
	open.clear();
	issues->listIssues(open);
	ASSERT(open.empty());
	writer->close();
	co_return Void();
}

TEST_CASE("/flow/IssuesList") {
	IssuesList issues;
	std::set<std::string> out = {"kept"};
	issues.listIssues(out);
	ASSERT_EQ(out.size(), 1u);
	issues.raiseIssue("a");
	issues.raiseIssue("a");
	issues.clearIssue("absent");
	issues.listIssues(out);
	ASSERT(out == (std::set<std::string>{"a", "kept"}));
	co_return Void();
}
