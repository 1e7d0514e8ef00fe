// Slow-task counting and priority busyness of the network loop, and the harvest of the run-loop
// profiler's samples.
#include "flow/metrics/RunLoopMetrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "flow/platform/Backtrace.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/util/Format.h"
#include "flow/profile/RunLoopProfiler.h"
#include "flow/trace/Trace.h"

namespace {

constexpr TaskPriority busynessThresholds[] = {TaskPriority(1),    TaskPriority(3500), TaskPriority(7000),
                                               TaskPriority(7500), TaskPriority(8500), TaskPriority(8900),
                                               TaskPriority(10500)};

// Slow tasks beyond this many ticks are always traced, as warnings.
constexpr int64_t alwaysTracedTicks = 500000000;
constexpr int64_t alwaysTracedTicksSimulated = 10000000000;

// Applies a change of the loop's priority from `previous` to `current` to a threshold tracker;
// false once the threshold lies above both, so that no higher one can change either.
bool crossThreshold(PriorityTracker& t, TaskPriority previous, TaskPriority current, double time) {
	if (t.priority > previous && t.priority > current) return false;
	if (previous >= t.priority && t.priority > current) {
		t.active = false;
		t.duration += time - t.windowStart;
		t.maxDuration = std::max(t.maxDuration, time - t.activeStart);
	} else if (previous < t.priority && t.priority <= current) {
		t.active = true;
		t.activeStart = t.windowStart = time;
	}
	return true;
}

RunLoopMetrics* processRunLoopMetrics = nullptr;

} // namespace

RunLoopMetrics::RunLoopMetrics() : slowTaskMetric(makeReference<EventMetric<SlowTask>>(MetricNameRef())) {
	for (TaskPriority p : busynessThresholds)
		thresholdTrackers.push_back(PriorityTracker{.priority = p});
	overallTracker.priority = busynessThresholds[0];
	priorityTrackers.max_load_factor(1.0);
}

void RunLoopMetrics::startMetrics() {
	slowTaskMetric = EventMetric<SlowTask>::getOrCreate("Net2.SlowTask"_sr, StringRef(), true);
}

void RunLoopMetrics::recordPriority(TaskPriority priority, double time) {
	if (lastPriorityTracker && lastPriorityTracker->priority == priority) return;
	PriorityTracker& tracker = priorityTrackers[priority];
	tracker.priority = priority;
	tracker.active = true;
	tracker.windowStart = time;

	TaskPriority previous = TaskPriority::Zero;
	if (lastPriorityTracker) {
		lastPriorityTracker->active = false;
		lastPriorityTracker->duration += time - lastPriorityTracker->windowStart;
		previous = lastPriorityTracker->priority;
	}
	for (PriorityTracker& t : thresholdTrackers)
		if (!crossThreshold(t, previous, priority, time)) break;
	crossThreshold(overallTracker, previous, priority, time);
	lastPriorityTracker = &tracker;
}

void RunLoopMetrics::reportSlowTask(int64_t tscBegin, int64_t tscEnd, double duration, TaskPriority priority,
                                    int64_t yields) {
	if (tscBegin <= 0) return;
	int64_t cycles = tscEnd - tscBegin;
	if (cycles <= FLOW_KNOBS->TSC_YIELD_TIME) return;
	double mclocks = cycles / 1e6;
	slowTaskCounts[std::clamp(int(std::log2(mclocks)), 0, 15)]++;
	SlowTask& slow = *slowTaskMetric;
	slow.clocks = cycles;
	slow.duration = int64_t(duration * 1e9);
	slow.priority = int64_t(priority);
	slow.numYields = yields;
	slowTaskMetric->log();

	bool simulated = g_network && g_network->isSimulated();
	int64_t limit = simulated ? alwaysTracedTicksSimulated : alwaysTracedTicks;
	double rate = cycles > limit ? 1.0 : std::min(cycles / 1e10, 1.0);
	double interval = std::max(FLOW_KNOBS->SLOWTASK_PROFILING_LOG_INTERVAL, FLOW_KNOBS->RUN_LOOP_PROFILING_INTERVAL);
	if (interval > 0 && duration > interval) rate = 1.0;
	if (rate > nondeterministicRandom()->uniform01()) {
		TraceEvent(cycles > limit ? SevWarnAlways : SevInfo, "SlowTask")
		    .detail("TaskID", int32_t(priority))
		    .detail("MClocks", mclocks)
		    .detail("Duration", duration)
		    .detail("SampleRate", rate)
		    .detail("NumYields", uint64_t(yields));
	}
}

RunLoopMetrics* publishedRunLoopMetrics() {
	return processRunLoopMetrics;
}

void publishRunLoopMetrics(RunLoopMetrics* metrics) {
	processRunLoopMetrics = metrics;
}

uint32_t traceRunLoopSamples() {
	RunLoopSamples samples = harvestRunLoopSamples();
	if (samples.overflowed)
		TraceEvent("Net2RunLoopProfilerOverflow")
		    .detail("SignalsReceived", int32_t(samples.signalsReceived))
		    .detail("BackTraceHarvested", samples.wordCount != 0);
	// Each sample: the time's bits, the frame count n, then n return addresses.
	for (uint64_t at = 0; at + 2 <= samples.wordCount;) {
		double time;
		std::memcpy(&time, &samples.words[at], sizeof(time));
		uint64_t frames = uint64_t(uintptr_t(samples.words[at + 1]));
		if (frames > samples.wordCount - at - 2) break;
		TraceEvent(SevWarn, "Net2RunLoopTrace")
		    .detail("TraceTime", format("%.6f", time))
		    .detail("Trace", formatBacktrace(const_cast<void* const*>(samples.words + at + 2), int(frames)));
		at += frames + 2;
	}
	++runLoopIterations;
	return samples.signalsReceived;
}
