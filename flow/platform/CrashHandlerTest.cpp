// The fatal-signal handler in child processes: a segmentation fault reports and dies by its
// signal, a termination request reports on standard output without a trace line.
#include "flow/platform/CrashHandler.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

TEST_CASE("/flow/CrashHandler/segmentationFault") {
	ChildOutcome crashed = runInChildProcess([] {
		installFatalSignalHandlers();
		registerCrashCallback([] { fputs("callback ran\n", stderr); });
		raise(SIGSEGV);
	});
	ASSERT(!crashed.exited);
	ASSERT_EQ(crashed.signal, SIGSEGV);
	ASSERT(crashed.stderrText.starts_with("callback ran\nSIGNAL: " + std::string(strsignal(SIGSEGV)) + " (11)\n"));
	ASSERT(crashed.stderrText.find("\nTrace: addr2line -e ") != std::string::npos);
	co_return Void();
}

TEST_CASE("/flow/CrashHandler/terminationRequest") {
	ChildOutcome terminated = runInChildProcess([] {
		installFatalSignalHandlers();
		raise(SIGUSR2);
	});
	ASSERT(!terminated.exited);
	ASSERT_EQ(terminated.signal, SIGUSR2);
	ASSERT_EQ(terminated.stderrText.find("Trace:"), std::string::npos);
	co_return Void();
}
