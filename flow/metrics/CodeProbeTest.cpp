// Code probes by example: golden XML and JSON listings over a small registry of fake sites, the
// uniqueness report, missed-site reports, the knob severity, and one "CodeCoverage" event for a
// site hit from two threads at once.
#include "flow/metrics/CodeProbe.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "flow/actor/Assert.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

class FakeProbe final : public probe::ICodeProbe {
public:
	FakeProbe(const char* file, unsigned line, const char* comment, bool simOnly = false, unsigned hits = 0)
	    : file(file), lineNumber(line), text(comment), simOnly(simOnly), hits(hits) {}

	const char* filePath() const override { return file; }
	unsigned line() const override { return lineNumber; }
	const char* comment() const override { return text; }
	const char* condition() const override { return "x > 0"; }
	const char* compilationUnit() const override { return file; }
	void trace(bool covered) const override { probe::traceCodeCoverage(*this, covered, false); }
	bool expectedInContext() const override { return !simOnly || probe::networkIsSimulated(); }
	bool wasHit() const override { return hits != 0; }
	unsigned hitCount() const override { return hits; }
	bool belongsToContext(ExecutionContext context) const override {
		return !simOnly || context == ExecutionContext::Simulation;
	}
	std::string function() const override { return "f(int)"; }

private:
	const char* file;
	unsigned lineNumber;
	const char* text;
	bool simOnly;
	unsigned hits;
};

// What a listing writes, through a memory stream.
template <class Print>
std::string printed(Print print) {
	char* buffer = nullptr;
	size_t size = 0;
	FILE* out = open_memstream(&buffer, &size);
	print(out);
	fclose(out);
	std::string text(buffer, size);
	free(buffer);
	return text;
}

void hitSharedSite() {
	CODE_PROBE(true, "Probe test site hit from two threads");
}

} // namespace

TEST_CASE("/flow/CodeProbe/emptyListings") {
	CodeProbes empty;
	ASSERT_EQ(printed([&](FILE* out) { empty.printXML(out); }),
	          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CoverageTool>\n\t<CoverageCases/>\n\t<Inputs/>\n"
	          "</CoverageTool>\n");
	ASSERT_EQ(printed([&](FILE* out) { empty.printJSON({}, out); }), "");
	co_return Void();
}

TEST_CASE("/flow/CodeProbe/listings") {
	FakeProbe header1("a/h.h", 5, "in header"), header2("a/h.h", 5, "in header");
	FakeProbe sim("b.cpp", 7, "sim only", true);
	CodeProbes registry;
	for (const FakeProbe* p : {&sim, &header1, &header2})
		registry.add(*p);
	ASSERT_EQ(printed([&](FILE* out) { registry.printXML(out); }),
	          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CoverageTool>\n\t<CoverageCases>\n"
	          "\t\t<Case File=\"a/h.h\" Line=\"5\" Comment=\"in header\" Condition=\"x > 0\"/>\n"
	          "\t\t<Case File=\"a/h.h\" Line=\"5\" Comment=\"in header\" Condition=\"x > 0\"/>\n"
	          "\t\t<Case File=\"b.cpp\" Line=\"7\" Comment=\"sim only\" Condition=\"x > 0\"/>\n"
	          "\t</CoverageCases>\n\t<Inputs>\n\t\t<Input>a/h.h</Input>\n\t\t<Input>a/h.h</Input>\n"
	          "\t\t<Input>b.cpp</Input>\n\t</Inputs>\n</CoverageTool>\n");
	const std::string headerLine =
	    "{ \"File\": \"a/h.h\", \"Line\": 5, \"Comment\": \"in header\", \"Condition\": \"x > 0\", \"Function\": "
	    "\"f(int)\" }\n";
	const std::string simLine =
	    "{ \"File\": \"b.cpp\", \"Line\": 7, \"Comment\": \"sim only\", \"Condition\": \"x > 0\", \"Function\": "
	    "\"f(int)\" }\n";
	ASSERT_EQ(printed([&](FILE* out) { registry.printJSON({}, out); }), headerLine + simLine);
	ASSERT_EQ(printed([&](FILE* out) { registry.printJSON({"ALL"}, out); }), headerLine + simLine);
	ASSERT_EQ(printed([&](FILE* out) { registry.printJSON({"net2"}, out); }), headerLine);
	bool thrown = false;
	FILE* sink = fopen("/dev/null", "w");
	try {
		registry.printJSON({"sim"}, sink);
	} catch (...) {
		Error e = currentError();
		thrown = e.code() == error_code_invalid_option_value;
	}
	fclose(sink);
	ASSERT(thrown);
	co_return Void();
}

TEST_CASE("/flow/CodeProbe/duplicateComments") {
	FakeProbe first("f.cpp", 10, "same"), second("f.cpp", 20, "same"), elsewhere("g.cpp", 30, "same");
	CodeProbes registry;
	for (const FakeProbe* p : {&second, &first, &elsewhere})
		registry.add(*p);
	ASSERT_EQ(printed([&](FILE* out) { registry.verify(out); }),
	          "ERROR (f.cpp:20): same isn't unique in file f.cpp. Previously seen here: f.cpp:10\n");
	co_return Void();
}

TEST_CASE("/flow/CodeProbe/missedProbes") {
	FakeProbe hit("m.cpp", 1, "hit", false, 1), sameLocation("m.cpp", 1, "hit"), missed("m.cpp", 2, "missed"),
	    simMissed("m.cpp", 3, "sim missed", true);
	CodeProbes registry;
	for (const FakeProbe* p : {&sameLocation, &hit, &missed, &simMissed})
		registry.add(*p);
	ScopedFlowKnob severity(&FlowKnobs::CODE_COV_TRACE_EVENT_SEVERITY, 15);
	TraceEventCapture capture;
	registry.traceMissedProbes();
	auto events = capture.eventsOfType("CodeCoverage");
	ASSERT_EQ(events.size(), 1u);
	ASSERT_EQ(TraceEventCapture::field(events[0], "Line"), "2");
	ASSERT_EQ(TraceEventCapture::field(events[0], "Covered"), "0");
	ASSERT_EQ(TraceEventCapture::field(events[0], "Severity"), "10");
	co_return Void();
}

TEST_CASE("/flow/CodeProbe/hitOnce") {
	TraceEventCapture capture;
	std::thread other(hitSharedSite);
	hitSharedSite();
	other.join();
	hitSharedSite();
	auto events = capture.eventsOfType("CodeCoverage");
	ASSERT_EQ(events.size(), 1u);
	ASSERT_EQ(TraceEventCapture::field(events[0], "File"), "flow/metrics/CodeProbeTest.cpp");
	ASSERT_EQ(TraceEventCapture::field(events[0], "Covered"), "1");

	// The site registered at start-up and knows its enclosing function.
	std::string listing = printed([](FILE* out) { CodeProbes::instance().printJSON({}, out); });
	bool found = listing.find("\"Comment\": \"Probe test site hit from two threads\", \"Condition\": \"true\", "
	                          "\"Function\": \"(anonymous namespace)::hitSharedSite()\"") != std::string::npos;
	ASSERT(found);
	co_return Void();
}
