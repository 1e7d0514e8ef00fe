// Forks, captures the child's standard error through a pipe, and waits for it; and the child
// with a stuck run loop that the stall profiler tests share.
#include "support/ChildProcess.h"

#include <cerrno>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/platform/Platform.h"
#include "flow/profile/RunLoopProfiler.h"

ChildOutcome runInChildProcess(const std::function<void()>& body) {
	int fds[2];
	UNSTOPPABLE_ASSERT(pipe(fds) == 0);
	fflush(nullptr);
	pid_t pid = fork();
	UNSTOPPABLE_ASSERT(pid >= 0);
	if (pid == 0) {
		close(fds[0]);
		dup2(fds[1], STDERR_FILENO);
		close(fds[1]);
		body();
		fflush(nullptr);
		_exit(0);
	}
	close(fds[1]);
	ChildOutcome outcome;
	char buffer[4096];
	for (;;) {
		ssize_t n = read(fds[0], buffer, sizeof(buffer));
		if (n > 0)
			outcome.stderrText.append(buffer, n);
		else if (n == 0 || errno != EINTR)
			break;
	}
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	outcome.exited = WIFEXITED(status);
	outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
	outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	return outcome;
}

ChildOutcome runStuckLoopChild(const std::function<bool()>& afterwards) {
	return runInChildProcess([&] {
		startRunLoopProfiler();
		const double until = platformTimer() + 0.3;
		while (platformTimer() < until) {
		}
		stopRunLoopProfiler();
		_exit(afterwards() ? 0 : 1);
	});
}
