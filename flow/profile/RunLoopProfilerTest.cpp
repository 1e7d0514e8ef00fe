// The stall profiler in child processes (it is set up once per process): a loop stuck in one task
// is sampled and the samples are harvested; with the interval knob at 0 nothing starts.
#include "flow/profile/RunLoopProfiler.h"

#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

TEST_CASE("/flow/RunLoopProfiler/stuckLoop") {
	ScopedFlowKnob interval(&FlowKnobs::RUN_LOOP_PROFILING_INTERVAL, 0.01);
	ChildOutcome child = runStuckLoopChild([] {
		RunLoopSamples samples = harvestRunLoopSamples();
		bool wellFormed = samples.wordCount >= 2 && uint64_t(uintptr_t(samples.words[1])) + 2 <= samples.wordCount;
		return getProfilesCaptured() > 0 && samples.signalsReceived > 0 && wellFormed;
	});
	ASSERT(child.exited);
	ASSERT_EQ(child.exitCode, 0);

	interval.set(0);
	ChildOutcome off = runInChildProcess([] {
		TraceEventCapture capture;
		startRunLoopProfiler();
		_exit(capture.eventsOfType("StartingRunLoopProfilingThread").empty() ? 0 : 1);
	});
	ASSERT(off.exited);
	ASSERT_EQ(off.exitCode, 0);
	co_return Void();
}
