// Tests of trace events: the leading fields and their order, details in call order, error fields,
// the enabling rules, length limits, suppression, sampling, the per-type throttle, interval pairs
// and audited events.
#include "flow/trace/Trace.h"

#include <string>
#include <thread>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/metrics/ExpiringThresholdSample.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

std::vector<std::string> names(const TraceFieldList& event) {
	std::vector<std::string> out;
	for (const auto& [name, value] : event)
		out.push_back(name);
	return out;
}

constexpr auto field = &TraceEventCapture::field;

bool throwsInternalError(const std::function<void()>& f) {
	try {
		f();
	} catch (Error& e) {
		return e.code() == error_code_internal_error;
	}
	return false;
}

} // namespace

TEST_CASE("/flow/Trace/fields") {
	TraceEventCapture capture;
	TraceEvent("TestEvent", UID(0xab, 1)).detail("X", 1).detail("Text", "a\\b\n\xff").detail("Ratio", 0.5);
	TraceEvent(SevError, "TestError").error(io_timeout());
	TraceEvent(SevError, "TestInjected").error(io_error().asInjectedFault()).detail("X", true);
	TraceEvent("TestUnknownCode").error(Error::fromUnvalidatedCode(3));
	TraceEvent(SevError, "TestBacktrace").backtrace();
	TraceEvent("TestNoDetails");

	auto events = capture.events();
	ASSERT_EQ(events.size(), 6u);
	ASSERT(names(events[0]) ==
	       std::vector<std::string>({"Severity", "Time", "DateTime", "Type", "ID", "X", "Text", "Ratio", "ThreadID"}));
	ASSERT_EQ(field(events[0], "Severity"), "10");
	ASSERT_EQ(field(events[0], "ID"), "00000000000000ab");
	ASSERT_EQ(field(events[0], "Text"), "a\\\\b\\x0a\\xff");
	ASSERT_EQ(field(events[0], "Ratio"), "0.5");
	ASSERT_NE(field(events[0], "Time"), "0.000000");
	ASSERT_EQ(field(events[0], "DateTime").size(), 20u);
	ASSERT_EQ(field(events[0], "ThreadID"), std::to_string(threadTraceId()));

	ASSERT(names(events[1]) ==
	       std::vector<std::string>({"Severity", "ErrorKind", "Time", "DateTime", "Type", "ID", "Error",
	                                 "ErrorDescription", "ErrorCode", "ThreadID", "Backtrace"}));
	ASSERT_EQ(field(events[1], "ErrorKind"), "DiskIssue");
	ASSERT_EQ(field(events[1], "ErrorCode"), "1521");

	ASSERT_EQ(field(events[2], "Severity"), "30");
	ASSERT_EQ(field(events[2], "ErrorIsInjectedFault"), "1");
	ASSERT_EQ(field(events[2], "ErrorKind"), "<missing>");
	ASSERT_EQ(field(events[2], "Backtrace"), "<missing>");

	ASSERT_EQ(field(events[3], "Error"), "UNKNOWN_ERROR");
	ASSERT_EQ(field(events[4], "ErrorKind"), "Unset");
	ASSERT(names(events[4]).back() == "Backtrace" && names(events[4]).size() == 8u);
	ASSERT_EQ(field(events[5], "Type"), "TestNoDetails");
	co_return Void();
}

TEST_CASE("/flow/Trace/enabling") {
	TraceEventCapture capture;
	int64_t infoBefore = tracedEventCount(SevInfo);
	TraceEvent(SevDebug, "TestBelowThreshold").detail("X", 1);
	TraceEvent(SevInfo, "TestAtThreshold");
	ASSERT_EQ(capture.events().size(), 1u);
	ASSERT_EQ(tracedEventCount(SevInfo), infoBefore + 1);
	ASSERT(!traceSeverityEnabled(SevDebug));
	ASSERT(throwsInternalError([] { tracedEventCount(Severity(41)); }));
	co_return Void();
}

TEST_CASE("/flow/Trace/cancellation") {
	TraceEventCapture capture;
	TraceEvent("TestCancelledEarly").error(operation_cancelled()).detail("X", 1);
	TraceEvent("TestCancelledLate").detail("X", 1).error(operation_cancelled());
	TraceEvent("TestCancelledSet").setError(operation_cancelled());
	auto events = capture.events();
	ASSERT_EQ(events.size(), 3u);
	ASSERT_EQ(field(events[0], "Type"), "InvalidSuppression_TestCancelledLate");
	ASSERT_EQ(field(events[1], "Type"), "TestCancelledLate");
	ASSERT_EQ(field(events[1], "Error"), "<missing>");
	ASSERT_EQ(field(events[2], "ErrorCode"), "1101");
	co_return Void();
}

TEST_CASE("/flow/Trace/moved") {
	TraceEventCapture capture;
	{
		TraceEvent first("TestMoved");
		first.detail("X", 1);
		TraceEvent second(std::move(first));
		second.detail("Y", 2);
		TraceEvent third("TestMovedOver");
		third.detail("Z", 3);
		third = std::move(second);
	}
	auto events = capture.events();
	ASSERT_EQ(events.size(), 1u);
	ASSERT_EQ(field(events[0], "X"), "1");
	ASSERT_EQ(field(events[0], "Y"), "2");
	ASSERT_EQ(field(events[0], "Z"), "<missing>");
	co_return Void();
}

TEST_CASE("/flow/Trace/fieldLength") {
	struct Case {
		int limit; // 1 keeps the knob's default
		size_t length;
		std::string expected;
	};
	const std::vector<Case> cases = {
	    {1, 496, std::string(495, 'v') + "..."}, {1, 495, std::string(495, 'v')},
	    {-1, 3000, std::string(3000, 'v')},      {0, 496, std::string(495, 'v') + "..."},
	    {10, 11, std::string(10, 'v') + "..."},
	};
	for (const Case& c : cases) {
		TraceEventCapture capture;
		{
			TraceEvent event("TestFieldLength");
			event.setEventLengthLimit(-1);
			if (c.limit != 1) event.setFieldLengthLimit(c.limit);
			event.detail("V", std::string(c.length, 'v'));
		}
		ASSERT_EQ(field(capture.events()[0], "V"), c.expected);
	}
	co_return Void();
}

// Past the event length limit the event is dropped and reported with its first 300 characters.
TEST_CASE("/flow/Trace/overflow") {
	TraceEventCapture capture;
	{
		TraceEvent event("TestOverflow");
		for (int i = 0; i < 10; ++i)
			event.detail("V", std::string(490, 'v'));
	}
	auto events = capture.events();
	ASSERT_EQ(events.size(), 1u);
	ASSERT_EQ(field(events[0], "Type"), "TraceEventOverflow");
	ASSERT_EQ(field(events[0], "Severity"), "30");
	ASSERT(field(events[0], "TraceFirstBytes").starts_with("\"Severity\"=\"10\", \"Time\"="));
	ASSERT_EQ(field(events[0], "TraceFirstBytes").size(), 300u);
	co_return Void();
}

TEST_CASE("/flow/Trace/suppression") {
	TraceEventCapture capture;
	auto suppressed = [] { TraceEvent("TestSuppressed").suppressRepeatsFor(0.1).detail("N", 1); };
	suppressed();
	suppressed();
	suppressed();
	TraceEvent("TestSuppressedQuiet").suppressRepeatsFor(0.1, false);
	Future<Void> later = delay(0.2);
	co_await later;
	suppressed();
	auto events = capture.eventsOfType("TestSuppressed");
	ASSERT_EQ(events.size(), 2u);
	ASSERT_EQ(field(events[0], "SuppressedEventCount"), "0");
	ASSERT_EQ(field(events[1], "SuppressedEventCount"), "2");
	ASSERT_EQ(field(capture.eventsOfType("TestSuppressedQuiet")[0], "SuppressedEventCount"), "<missing>");

	// Too late, or off the network thread: reported, and the event is written anyway.
	TraceEvent("TestLateSuppression").detail("X", 1).suppressRepeatsFor(1);
	ASSERT_EQ(capture.eventsOfType("InvalidSuppression_TestLateSuppression").size(), 1u);
	ASSERT_EQ(capture.eventsOfType("TestLateSuppression").size(), 1u);
	std::thread([] { TraceEvent("TestOffThread").suppressRepeatsFor(1); }).join();
	auto offThread = capture.eventsOfType("TestOffThread");
	ASSERT_EQ(offThread.size(), 1u);
	ASSERT_EQ(field(offThread[0], "__InvalidSuppression__"), "");
	ASSERT_EQ(field(capture.eventsOfType("SuppressionFromNonNetworkThread")[0], "Event"), "TestOffThread");
	co_return Void();
}

TEST_CASE("/flow/Trace/sampling") {
	TraceEventCapture capture;
	TraceEvent("TestSampledIn").sampleAt(1.0);
	TraceEvent("TestSampledOut").sampleAt(0.0);
	TraceEvent(AuditEventType{"TestAudited", 11, true}).sampleAt(0.0).suppressRepeatsFor(100);
	TraceEvent(AuditEventType{"TestAudited", 11, true}).suppressRepeatsFor(100);
	TraceEvent(AuditEventType{"TestBadAudit", 12, false});
	ASSERT_EQ(field(capture.eventsOfType("TestSampledIn")[0], "SampleRate"), "1");
	ASSERT_EQ(capture.eventsOfType("TestSampledOut").size(), 0u);
	ASSERT_EQ(capture.eventsOfType("TestAudited").size(), 2u);
	ASSERT_EQ(capture.eventsOfType("InvalidAuditLogType_TestBadAudit").size(), 1u);
	co_return Void();
}

// With a throttle of threshold 3, the fourth event of a type is dropped and reported.
TEST_CASE("/flow/Trace/throttle") {
	ExpiringThresholdSample* saved = traceEventThrottle;
	ExpiringThresholdSample small(1, 3);
	traceEventThrottle = &small;
	TraceEventCapture capture;
	for (int i = 0; i < 5; ++i)
		TraceEvent("TestThrottled").detail("I", i);
	TraceEvent(SevDebug, "TestThrottledDebug");
	traceEventThrottle = saved;
	ASSERT_EQ(capture.eventsOfType("TestThrottled").size(), 3u);
	auto reports = capture.eventsOfType("TraceEventThrottle_TestThrottled");
	ASSERT_EQ(reports.size(), 1u);
	ASSERT_EQ(field(reports[0], "Severity"), "30");
	co_return Void();
}

TEST_CASE("/flow/Trace/pairs") {
	TraceEventCapture capture;
	TraceEventPair pair("TestInterval");
	pair.restart();
	TraceEvent(pair).detail("Step", 1);
	TraceEvent(SevWarn, pair);
	ASSERT(throwsInternalError([&] { TraceEvent third(pair); }));
	auto events = capture.eventsOfType("TestInterval");
	ASSERT_EQ(field(events[0], "BeginPair"), pair.pairUid.shortString());
	ASSERT_EQ(field(events[1], "EndPair"), pair.pairUid.shortString());
	ASSERT_EQ(field(events[1], "Severity"), "20");
	co_return Void();
}

TEST_CASE("/flow/Trace/misuse") {
	ASSERT(throwsInternalError([] { TraceEvent("TestKey").keepAsLatest("/bad"); }));
	ASSERT(throwsInternalError([] { TraceEvent("TestKey").keepAsLatest(""); }));
	ASSERT(throwsInternalError([] {
		TraceEvent event("TestLogged");
		event.log();
		event.setError(io_error());
	}));
	co_return Void();
}
