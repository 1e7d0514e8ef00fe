// Whole-process tests of trace files: the trace log opens once per process and cannot reopen, so
// each case runs in a child process and the parent reads the files it left.
#include "flow/trace/TraceLog.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceSetup.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace {

// The child's checks end in its exit status, since it cannot report through the runner.
void expectChildSucceeds(const std::function<void()>& body) {
	ChildOutcome outcome = runInChildProcess([&] {
		try {
			traceLog().discardBufferedRecords();
			body();
		} catch (...) {
			_exit(1);
		}
	});
	ASSERT(outcome.exited);
	ASSERT_EQ(outcome.exitCode, 0);
}

void startLogging(const ScratchDirectory& dir, uint64_t rollSize = 10 << 20) {
	startTraceLogging(Optional<NetworkAddress>(), rollSize, 100 << 20, dir.path(), "", "group", "", "");
}

std::vector<std::string> lines(const std::string& text) {
	std::vector<std::string> result;
	std::stringstream in(text);
	for (std::string line; std::getline(in, line);)
		result.push_back(line);
	return result;
}

std::vector<std::string> xmlFieldNames(const std::string& record) {
	std::vector<std::string> names;
	std::regex attribute(R"( (\w+)=")");
	for (auto it = std::sregex_iterator(record.begin(), record.end(), attribute); it != std::sregex_iterator(); ++it)
		names.push_back((*it)[1]);
	return names;
}

std::string recordOfType(const std::string& text, const std::string& type) {
	for (const std::string& line : lines(text))
		if (line.find("Type=\"" + type + "\"") != std::string::npos ||
		    line.find("\"Type\": \"" + type + "\"") != std::string::npos)
			return line;
	return "";
}

// Answers whether the writer thread answered the ping, then stops the loop it runs on.
Future<Void> pingThenStop(bool* answered) {
	co_await traceLog().pingWriter();
	*answered = true;
	g_network->stop();
	co_return Void();
}

} // namespace

TEST_CASE("/flow/TraceLog/xmlFile") {
	ScratchDirectory dir;
	expectChildSucceeds([&] {
		startLogging(dir);
		TraceEvent("TraceLogTestEvent").detail("X", 1);
		stopTraceLogging();
	});
	auto files = dir.fileNames();
	ASSERT_EQ(files.size(), 1u);
	ASSERT(
	    std::regex_match(files[0], std::regex(R"(trace\.0\.0\.0\.0\.[0-9]+\.[0-9]{10}\.[0-9A-Za-z]{6}\.0\.1\.xml)")));
	std::string text = dir.read(files[0]);
	ASSERT(text.starts_with("<?xml version=\"1.0\"?>\r\n<Trace>\r\n"));
	ASSERT(text.ends_with("/>\n</Trace>\r\n"));
	std::string record = recordOfType(text, "TraceLogTestEvent");
	ASSERT(record.starts_with("<Event Severity=\"10\" Time=\""));
	ASSERT(xmlFieldNames(record) ==
	       (std::vector<std::string>{"Severity", "Time", "DateTime", "Type", "ID", "X", "ThreadID", "LogGroup"}));
	ASSERT(record.find(" ID=\"0000000000000000\" X=\"1\" ") != std::string::npos);
	ASSERT(record.find(" LogGroup=\"group\" />") != std::string::npos);
	co_return Void();
}

TEST_CASE("/flow/TraceLog/jsonFile") {
	ScratchDirectory dir;
	expectChildSucceeds([&] {
		if (!chooseTraceFormat("JSON")) _exit(2);
		startLogging(dir);
		TraceEvent("TraceLogTestEvent").detail("X", "a\tb");
		stopTraceLogging();
	});
	auto files = dir.fileNames();
	ASSERT_EQ(files.size(), 1u);
	ASSERT(files[0].ends_with(".0.1.json"));
	std::string text = dir.read(files[0]);
	ASSERT(text.starts_with("{  \"Severity\": \""));
	ASSERT(text.ends_with(" }\n"));
	std::string record = recordOfType(text, "TraceLogTestEvent");
	ASSERT(record.find("\"X\": \"a\\\\x09b\"") != std::string::npos);
	co_return Void();
}

// Passing the roll threshold keeps the flushed batch in the old file, which gets its footer; the
// new file starts with the tracked events marked "Rolled" and their original times.
TEST_CASE("/flow/TraceLog/roll") {
	ScratchDirectory dir;
	expectChildSucceeds([&] {
		startLogging(dir, 2000);
		// What this process inherited (trace batch lines of its parent) may roll a file first.
		flushTraceLogNow();
		TraceEvent("TraceLogTracked").detail("V", 1).keepAsLatest("TraceLogTracked");
		flushTraceLogNow();
		for (int i = 0; i < 20; ++i)
			TraceEvent("TraceLogFiller").detail("I", i);
		flushTraceLogNow();
		TraceEvent("TraceLogAfterRoll");
		stopTraceLogging();
	});
	auto files = dir.fileNames();
	ASSERT_GE(files.size(), 2u);
	std::string first = dir.read(files[files.size() - 2]);
	std::string second = dir.read(files.back());
	ASSERT(first.ends_with("</Trace>\r\n"));
	ASSERT(first.find("TraceLogFiller") != std::string::npos);
	ASSERT(second.find("TraceLogFiller") == std::string::npos);
	ASSERT(second.starts_with("<?xml version=\"1.0\"?>\r\n<Trace>\r\n<Event "));

	std::string original = recordOfType(first, "TraceLogTracked");
	std::string rolled = recordOfType(second, "TraceLogTracked");
	ASSERT(original.find("TrackLatestType=\"Original\"") != std::string::npos);
	ASSERT(rolled.find("TrackLatestType=\"Rolled\"") != std::string::npos);
	auto names = xmlFieldNames(rolled);
	auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
	ASSERT_EQ(at("OriginalTime"), at("Time") + 1);
	ASSERT_EQ(at("OriginalDateTime"), at("DateTime") + 1);
	std::smatch time;
	ASSERT(std::regex_search(original, time, std::regex(R"re( Time="([0-9.]+)")re")));
	ASSERT(rolled.find("OriginalTime=\"" + time[1].str() + "\"") != std::string::npos);
	ASSERT(lines(second)[2].find("TraceLogTracked") != std::string::npos);
	co_return Void();
}

// Before open at most 1,000,000 bytes are kept; the rest is counted and reported at open.
TEST_CASE("/flow/TraceLog/preopenOverflow") {
	ScratchDirectory dir;
	expectChildSucceeds([&] {
		std::string value(400, 'v');
		for (int i = 0; i < 800; ++i)
			TraceEvent("TraceLogEarly").detail("A", value).detail("B", value).detail("C", value).detail("D", value);
		startLogging(dir);
		stopTraceLogging();
	});
	auto files = dir.fileNames();
	ASSERT_EQ(files.size(), 1u);
	std::string text = dir.read(files[0]);
	std::string report = recordOfType(text, "TraceLogPreopenOverflow");
	ASSERT(report.find("Severity=\"20\"") != std::string::npos);
	std::smatch count;
	ASSERT(std::regex_search(report, count, std::regex(R"re(OverflowEventCount="([0-9]+)")re")));
	int kept = 0;
	for (const std::string& line : lines(text))
		kept += line.find("TraceLogEarly") != std::string::npos;
	ASSERT_GT(kept, 0);
	ASSERT_EQ(kept + std::stoi(count[1].str()), 800);
	co_return Void();
}

// A directory that cannot be written stalls the writer thread, yet flushes return and the
// problem is reported through the collected issues.
TEST_CASE("/flow/TraceLog/unwritableDirectory") {
	ScratchDirectory dir;
	std::string missing = dir.path() + "/missing";
	ChildOutcome outcome = runInChildProcess([&] {
		traceLog().discardBufferedRecords();
		startTraceLogging(Optional<NetworkAddress>(), 10 << 20, 100 << 20, missing, "", "", "", "");
		TraceEvent("TraceLogLost");
		std::set<std::string> issues;
		for (int attempt = 0; attempt < 500 && !issues.count("trace_log_could_not_create_file"); ++attempt) {
			flushTraceLogNow();
			collectTraceLogIssues(issues);
			usleep(10000);
		}
		_exit(issues.count("trace_log_could_not_create_file") ? 0 : 1);
	});
	ASSERT(outcome.exited);
	ASSERT_EQ(outcome.exitCode, 0);
	ASSERT(outcome.stderrText.find("ERROR: could not create trace log file `" + missing + "/trace.0.0.0.0.") !=
	       std::string::npos);
	co_return Void();
}

// With the process's address the file names carry it (IPv6 colons as underscores, then the port)
// and every record a "Machine" field; a ping posted after open is answered on the network thread,
// here a loop of the child's own.
TEST_CASE("/flow/TraceLog/addressAndPing") {
	ScratchDirectory dir;
	expectChildSucceeds([&] {
		g_network = newNet2();
		NetworkAddress address(IPAddress::parse("::1").get(), 4500);
		startTraceLogging(address, 10 << 20, 100 << 20, dir.path(), "", "group", "", "");
		TraceEvent("TraceLogTestEvent");
		bool answered = false;
		Future<Void> ping = pingThenStop(&answered);
		g_network->runLoop();
		stopTraceLogging();
		if (!answered) _exit(2);
	});
	auto files = dir.fileNames();
	ASSERT_EQ(files.size(), 1u);
	ASSERT(std::regex_match(files[0], std::regex(R"(trace\.__1\.4500\.[0-9]{10}\.[0-9A-Za-z]{6}\.0\.1\.xml)")));
	std::string record = recordOfType(dir.read(files[0]), "TraceLogTestEvent");
	ASSERT(record.find(" Machine=\"[::1]:4500\" ") != std::string::npos);
	// Before open there is no writer thread to answer.
	ASSERT_EQ(errorCodeOf([] { traceLog().pingWriter().get(); }), error_code_broken_promise);
	co_return Void();
}
