// Slow-task buckets and the busyness trackers' reaction to the loop's priority falling and rising.
#include "flow/RunLoopMetrics.h"
#include "flow/TraceEventCapture.h"
#include "flow/UnitTest.h"

TEST_CASE("/flow/RunLoopMetrics/slowTaskBuckets") {
	struct Case {
		int64_t ticks;
		int bucket; // -1: not counted
	};
	const Case cases[] = {
		{ 1000000, -1 }, // exactly the budget
		{ 2000000, 1 },
		{ 600000000, 9 },
		{ 1000000000000, 15 },
	};
	for (const Case& c : cases) {
		RunLoopMetrics m;
		m.reportSlowTask(1, 1 + c.ticks, 0, TaskPriority(7000), 0);
		for (int i = 0; i < 16; ++i)
			ASSERT_EQ(m.slowTaskCounts[i], i == c.bucket ? 1 : 0);
	}
	// Before the loop's first turn there is no begin reading: nothing is counted.
	RunLoopMetrics m;
	m.reportSlowTask(0, 600000000, 0, TaskPriority(7000), 0);
	for (int64_t count : m.slowTaskCounts)
		ASSERT_EQ(count, 0);
	co_return Void();
}

TEST_CASE("/flow/RunLoopMetrics/thresholds") {
	RunLoopMetrics m;
	m.recordPriority(TaskPriority(8000), 10.0);
	// Thresholds 1, 3500, 7000, 7500 are at or below 8000.
	for (size_t i = 0; i < m.thresholdTrackers.size(); ++i)
		ASSERT_EQ(m.thresholdTrackers[i].active, i < 4);

	m.recordPriority(TaskPriority(3000), 12.0);
	ASSERT(m.thresholdTrackers[0].active && m.overallTracker.active);
	for (size_t i = 1; i < 4; ++i) {
		ASSERT(!m.thresholdTrackers[i].active);
		ASSERT_EQ(m.thresholdTrackers[i].duration, 2.0);
		ASSERT_EQ(m.thresholdTrackers[i].maxDuration, 2.0);
	}
	ASSERT_EQ(m.priorityTrackers[TaskPriority(8000)].duration, 2.0);

	m.recordPriority(TaskPriority(8000), 13.0);
	for (size_t i = 1; i < 4; ++i)
		ASSERT(m.thresholdTrackers[i].active && m.thresholdTrackers[i].activeStart == 13.0 &&
		       m.thresholdTrackers[i].windowStart == 13.0);

	// Sleeping records 0: nothing stays active.
	m.recordPriority(TaskPriority::Zero, 14.0);
	for (const PriorityTracker& t : m.thresholdTrackers)
		ASSERT(!t.active);
	ASSERT(!m.overallTracker.active);
	co_return Void();
}
