// RunLoopMetrics: what the network loop measures about itself. Slow tasks are counted by size
// (in millions of time-stamp-counter ticks, on a log2 scale) and sampled as "SlowTask"; priority
// trackers accumulate how long the loop ran at each priority and at or above fixed thresholds.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "flow/Network.h"

struct PriorityTracker {
	TaskPriority priority = TaskPriority::Zero;
	bool active = false;
	double duration = 0;
	double activeStart = 0;
	double windowStart = 0;
	double maxDuration = 0;
};

struct RunLoopMetrics {
	RunLoopMetrics();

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

private:
	PriorityTracker* lastPriorityTracker = nullptr;
};
