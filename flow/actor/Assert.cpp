// The reports behind the assertion forms and the internal_error() maker: a report on standard
// error, an "InternalError" trace event, a trace flush, then internal_error (4100) for the site
// to throw.
#include "flow/actor/Assert.h"

#include <cstdio>

#include "flow/knobs/FlowKnobs.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"

namespace {

// internal_error attached as a plain value, so that attaching it traces no "SystemError".
Error untracedInternalError() {
	return Error::fromUnvalidatedCode(error_code_internal_error);
}

// Writes the event, flushes the trace, and creates the error (which traces "SystemError" and,
// under --crash, aborts).
Error finishReport(TraceEvent& event) {
	event.setErrorKind(ErrorKind::BugDetected).log();
	flushTraceLog();
	return Error(error_code_internal_error);
}

} // namespace

Error internalErrorAt(const char* file, int line) {
	std::string backtrace = getBacktrace();
	fprintf(stderr, "Internal Error @ %s %d:\n  %s\n", file, line, backtrace.c_str());
	TraceEvent event(SevError, "InternalError");
	event.error(untracedInternalError()).detail("File", file).detail("Line", line);
	return finishReport(event);
}

Error internalErrorForAssertion(const char* condition, const char* file, int line) {
	std::string backtrace = getBacktrace();
	fprintf(stderr, "Assertion %s failed @ %s %d:\n  %s\n", condition, file, line, backtrace.c_str());
	TraceEvent event(SevError, "InternalError");
	event.error(untracedInternalError()).detail("FailedAssertion", condition).detail("File", file).detail("Line", line);
	return finishReport(event);
}

Error internalErrorForComparison(const char* leftText, const std::string& leftValue, const char* op,
                                 const char* rightText, const std::string& rightValue, const char* file, int line) {
	fprintf(stderr, "Assertion failed @ %s %d:\n", file, line);
	fprintf(stderr, "  expression:\n");
	fprintf(stderr, "              %s %s %s\n", leftText, op, rightText);
	fprintf(stderr, "  expands to:\n");
	fprintf(stderr, "              %s %s %s\n\n", leftValue.c_str(), op, rightValue.c_str());
	fprintf(stderr, "  %s\n", getBacktrace().c_str());
	TraceEvent event(SevError, "InternalError");
	event.error(untracedInternalError())
	    .detailf("FailedAssertion", "%s %s %s", leftText, op, rightText)
	    .detail("LeftValue", leftValue)
	    .detail("RightValue", rightValue)
	    .detail("File", file)
	    .detail("Line", line);
	return finishReport(event);
}

bool assertDisabledForLine(int line) {
	int disabled = FLOW_KNOBS->DISABLE_ASSERTS;
	return disabled == -1 || disabled == line;
}
