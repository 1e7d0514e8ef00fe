// Tests of the assertion forms: comparisons by the ordinary conversions, the exact reports on
// standard error, the "InternalError" event, and which forms DISABLE_ASSERTS switches off.
#include "flow/actor/Assert.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flow/util/Optional.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

namespace {

constexpr auto field = &TraceEventCapture::field;

// Runs a form that must fail; answers whether it threw internal_error.
bool throwsInternalError(const std::function<void()>& form) {
	try {
		form();
	} catch (Error& e) {
		return e.code() == error_code_internal_error;
	}
	return false;
}

std::string location(int line) {
	return std::string(__FILE__) + " " + std::to_string(line) + ":\n";
}

// A failing form, the line it fails on, and what it must print and trace.
struct ReportCase {
	std::function<void(int& line)> fail;
	std::function<std::string(int line)> stderrBeforeBacktrace;
	std::vector<std::pair<const char*, std::string>> eventFields; // besides File and Line
};

const std::string expression = "  expression:\n              ";
const std::string expandsTo = "  expands to:\n              ";

// clang-format off
const std::vector<ReportCase> reportCases = {
	{ [](int& line) { int a = 1, b = 2; line = __LINE__; ASSERT(a > b); },
	  [](int line) { return "Assertion a > b failed @ " + location(line) + "  "; },
	  { { "FailedAssertion", "a > b" } } },
	{ [](int& line) { std::string s = "ab"; line = __LINE__; UNSTOPPABLE_ASSERT(s.size() <= 1); },
	  [](int line) { return "Assertion s.size() <= 1 failed @ " + location(line) + "  "; },
	  { { "FailedAssertion", "s.size() <= 1" } } },
	{ [](int& line) { line = __LINE__; UNREACHABLE(); },
	  [](int line) { return "Assertion unreachable failed @ " + location(line) + "  "; },
	  { { "FailedAssertion", "unreachable" } } },
	{ [](int& line) { int x = 1; unsigned y = 2; line = __LINE__; ASSERT_EQ(x, y); },
	  [](int line) { return "Assertion failed @ " + location(line) + expression + "x == y\n" + expandsTo + "1 == 2\n\n  "; },
	  { { "FailedAssertion", "x == y" }, { "LeftValue", "1" }, { "RightValue", "2" } } },
	{ [](int& line) { Optional<int> o; line = __LINE__; ASSERT_NE(o, Optional<int>()); },
	  [](int line) { return "Assertion failed @ " + location(line) + expression + "o != Optional<int>()\n" + expandsTo + "[not set] != [not set]\n\n  "; },
	  { { "FailedAssertion", "o != Optional<int>()" }, { "LeftValue", "[not set]" }, { "RightValue", "[not set]" } } },
	{ [](int& line) { line = __LINE__; ASSERT_LT(std::string("b"), "a"); },
	  [](int line) { return "Assertion failed @ " + location(line) + expression + "std::string(\"b\") < \"a\"\n" + expandsTo + "b < a\n\n  "; },
	  { { "LeftValue", "b" }, { "RightValue", "a" } } },
	{ [](int& line) { double d = 2.5; line = __LINE__; ASSERT_LE(d, 1.0); },
	  [](int line) { return "Assertion failed @ " + location(line) + expression + "d <= 1.0\n" + expandsTo + "2.5 <= 1\n\n  "; },
	  { { "LeftValue", "2.5" }, { "RightValue", "1" } } },
	{ [](int& line) { line = __LINE__; throw internal_error(); },
	  [](int line) { return "Internal Error @ " + location(line) + "  "; },
	  {} },
};
// clang-format on

} // namespace

TEST_CASE("/flow/AssertTest") {
	ASSERT_LT(-1, 0);
	ASSERT_EQ(0, 0u);
	ASSERT_GT(1, -1);
	ASSERT_EQ((int32_t)0xFFFFFFFF, (int32_t)-1);
	ASSERT_EQ(0xFFFFFFFFu, (int32_t)-1);
	co_return Void();
}

TEST_CASE("/flow/Assert/reports") {
	for (const ReportCase& c : reportCases) {
		int line = 0;
		TraceEventCapture capture;
		ASSERT(throwsInternalError([&] { c.fail(line); }));

		// The report event comes first, then the creation of internal_error traces "SystemError".
		auto events = capture.events();
		ASSERT_EQ(events.size(), 2u);
		ASSERT_EQ(field(events[0], "Type"), "InternalError");
		ASSERT_EQ(field(events[1], "Type"), "SystemError");
		const TraceFieldList& report = events[0];
		ASSERT_EQ(field(report, "Severity"), "40");
		ASSERT_EQ(field(report, "ErrorKind"), "BugDetected");
		ASSERT_EQ(field(report, "Error"), "internal_error");
		ASSERT_EQ(field(report, "ErrorCode"), "4100");
		ASSERT_EQ(field(report, "File"), __FILE__);
		ASSERT_EQ(field(report, "Line"), std::to_string(line));
		ASSERT_NE(field(report, "Backtrace"), "<missing>");
		for (const auto& [name, value] : c.eventFields)
			ASSERT_EQ(field(report, name), value);

		ChildOutcome child = runInChildProcess([&] { throwsInternalError([&] { c.fail(line); }); });
		std::string expected = c.stderrBeforeBacktrace(line) + "addr2line -e ";
		ASSERT_EQ(child.stderrText.substr(0, expected.size()), expected);
		ASSERT(child.stderrText.ends_with("\n"));
		ASSERT_EQ(child.stderrText.find('\n', expected.size()), child.stderrText.size() - 1);
	}
	co_return Void();
}

// While the switch is set, the test's own checks must not be switchable.
TEST_CASE("/flow/Assert/disabledForLine") {
	ScopedFlowKnob disableAsserts(&FlowKnobs::DISABLE_ASSERTS, 0);

	int line = 0;
	// clang-format off
	auto plain = [&] { line = __LINE__; ASSERT(line < 0); };
	const std::vector<std::function<void()>> unswitchable = {
		[] { UNSTOPPABLE_ASSERT(false); },
		[] { ASSERT_EQ(1, 2); },
		[] { UNREACHABLE(); },
		[] { throw internal_error(); },
	};
	// clang-format on

	UNSTOPPABLE_ASSERT(throwsInternalError(plain));
	disableAsserts.set(line);
	UNSTOPPABLE_ASSERT(!throwsInternalError(plain));
	disableAsserts.set(line + 1);
	UNSTOPPABLE_ASSERT(throwsInternalError(plain));
	disableAsserts.set(-1);
	UNSTOPPABLE_ASSERT(!throwsInternalError(plain));
	for (const auto& form : unswitchable)
		UNSTOPPABLE_ASSERT(throwsInternalError(form));
	co_return Void();
}
