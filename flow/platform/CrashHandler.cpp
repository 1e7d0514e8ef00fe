// Fatal-signal reports: callbacks, console lines, the trace event, then the default action.
#include "flow/platform/CrashHandler.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "flow/platform/Backtrace.h"
#include "flow/trace/Trace.h"

namespace {

constexpr int fatalSignals[] = {SIGILL, SIGFPE, SIGSEGV, SIGBUS, SIGUSR2, SIGABRT};

std::vector<std::function<void()>>& crashCallbacks() {
	static std::vector<std::function<void()>> callbacks;
	return callbacks;
}

[[noreturn]] void exitAfterFailure(const char* what, int sig) {
	fprintf(stderr, "%s failed: %s\n", what, strerror(errno));
	_exit(128 + sig);
}

} // namespace

void registerCrashCallback(std::function<void()> callback) {
	if (callback) crashCallbacks().push_back(std::move(callback));
}

void fatalSignalHandler(int sig) {
	void* addresses[50];
	std::string backtrace = formatBacktrace(addresses, captureBacktrace(addresses, 50));
	bool termination = sig == SIGUSR2 || sig == SIGTERM;
	for (const std::function<void()>& callback : crashCallbacks())
		callback();
	const char* name = strsignal(sig);
	fprintf(termination ? stdout : stderr, "SIGNAL: %s (%d)\n", name, sig);
	if (!termination) fprintf(stderr, "Trace: %s\n", backtrace.c_str());
	fflush(stdout);
	{
		TraceEvent event(termination ? SevInfo : SevError, termination ? "ProcessTerminated" : "Crash");
		event.detail("Signal", sig).detail("Name", name).detail("Trace", backtrace);
		if (!termination) event.setErrorKind(ErrorKind::BugDetected);
	}
	flushTraceLog();

	struct sigaction defaultAction;
	memset(&defaultAction, 0, sizeof(defaultAction));
	defaultAction.sa_handler = SIG_DFL;
	if (sigemptyset(&defaultAction.sa_mask) != 0) exitAfterFailure("sigemptyset", sig);
	if (sigaction(sig, &defaultAction, nullptr) != 0) exitAfterFailure("sigaction", sig);
	if (kill(getpid(), sig) != 0) exitAfterFailure("kill", sig);
}

void installFatalSignalHandlers() {
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = fatalSignalHandler;
	sigfillset(&action.sa_mask);
	for (int sig : fatalSignals)
		sigaction(sig, &action, nullptr);
}
