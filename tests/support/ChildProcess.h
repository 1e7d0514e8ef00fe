// Runs a function in a forked child process and reports how the child ended and what it wrote to
// standard error. For tests of paths that end the process (aborts, fatal exits) or that change
// process-wide state for good.
#pragma once

#include <functional>
#include <string>

struct ChildOutcome {
	bool exited = false; // ended by _exit/exit, with exitCode
	int exitCode = -1;
	int signal = 0; // the signal that ended it, when not exited
	std::string stderrText;
};

// The child runs body and then ends with _exit(0), so no exit handlers run in it.
ChildOutcome runInChildProcess(const std::function<void()>& body);

// A child whose run loop is stuck in one task for 0.3 s while the stall profiler samples it (the
// profiler is set up once per process). Once the profiler is stopped, the child ends with 0 when
// `afterwards` holds, else with 1.
ChildOutcome runStuckLoopChild(const std::function<bool()>& afterwards);
