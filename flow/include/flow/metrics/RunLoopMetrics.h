// RunLoopMetrics: what the network loop measures about itself. Slow tasks are counted by size
// (in millions of time-stamp-counter ticks, on a log2 scale), sampled as "SlowTask" and logged as
// events of the "Net2.SlowTask" time-series metric; priority trackers accumulate how long the loop
// ran at each priority and at or above fixed thresholds. The process's network publishes its
// metrics for the system monitor, and each turn traces the run-loop profiler's samples.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "flow/metrics/EventMetric.h"
#include "flow/net/Network.h"

struct PriorityTracker {
	TaskPriority priority = TaskPriority::Zero;
	bool active = false;
	double duration = 0;
	double activeStart = 0;
	double windowStart = 0;
	double maxDuration = 0;
};

// One slow task: its time-stamp-counter cycles, run time in nanoseconds, priority and the turn's
// budget yields.
struct SlowTask {
	static constexpr const char* typeName = "SlowTask";
	static constexpr const char* fieldNames[] = {"clocks", "duration", "priority", "numYields"};

	int64_t clocks = 0;
	int64_t duration = 0;
	int64_t priority = 0;
	int64_t numYields = 0;

	auto fieldValues() { return std::tie(clocks, duration, priority, numYields); }
};

struct RunLoopMetrics {
	RunLoopMetrics();

	// Names the slow-task metric "Net2.SlowTask" (shared through the collection when there is one).
	void startMetrics();

	// The loop now runs at `priority`, from `time` (monotonic seconds). Network thread only.
	void recordPriority(TaskPriority priority, double time);
	// A task (or loop phase) that spanned tscBegin..tscEnd; counted and sampled when it took
	// more than TSC_YIELD_TIME ticks. `yields` is the turn's count of budget yields.
	void reportSlowTask(int64_t tscBegin, int64_t tscEnd, double duration, TaskPriority priority, int64_t yields);

	std::array<int64_t, 16> slowTaskCounts{};
	double submitSecondsSquared = 0;
	double diskStallSecondsSquared = 0;
	std::unordered_map<TaskPriority, PriorityTracker> priorityTrackers;
	double busyness = 0;
	std::vector<PriorityTracker> thresholdTrackers;
	PriorityTracker overallTracker;
	// Unnamed, so never recorded, until startMetrics.
	Reference<EventMetric<SlowTask>> slowTaskMetric;

private:
	PriorityTracker* lastPriorityTracker = nullptr;
};

// The metrics of the process's network loop, or null before one publishes them.
RunLoopMetrics* publishedRunLoopMetrics();
void publishRunLoopMetrics(RunLoopMetrics* metrics);

// Once per turn on the network thread: takes the run-loop profiler's samples, traces each as
// "Net2RunLoopTrace" (and an overflow as "Net2RunLoopProfilerOverflow"), counts the turn for the
// profiler's watchdog and returns the profiling signals received since the last harvest.
uint32_t traceRunLoopSamples();
