// Slow-task buckets and events, the busyness trackers' reaction to the loop's priority falling and
// rising, the published metrics and the traced profiler samples.
#include "flow/metrics/RunLoopMetrics.h"

#include <regex>
#include <string>
#include <vector>

#include "flow/profile/RunLoopProfiler.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

TEST_CASE("/flow/RunLoopMetrics/slowTaskBuckets") {
	struct Case {
		int64_t ticks;
		int bucket; // -1: not counted
	};
	const Case cases[] = {
	    {1000000, -1}, // exactly the budget
	    {2000000, 1},
	    {600000000, 9},
	    {1000000000000, 15},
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

// Once named and enabled, every slow task is one event of "Net2.SlowTask"; a stretch within the
// budget is none.
TEST_CASE("/flow/RunLoopMetrics/slowTaskMetric") {
	ScopedFlowKnob<int64_t> oneLevel(&FlowKnobs::MAX_METRIC_LEVEL, 1);
	TDMetricCollection collection;
	TDMetricCollection::install(&collection);
	{
		RunLoopMetrics m;
		m.startMetrics();
		auto found = collection.metricMap.find(MetricNameRef("Event"_sr, "Net2.SlowTask"_sr, ""_sr));
		ASSERT(found != collection.metricMap.end());
		found->second->setEnabled(true);
		std::vector<std::string> fieldKeys;
		found->second->registerFields(MetricKeyRef(), fieldKeys);
		ASSERT_EQ(fieldKeys.size(), 5u);

		m.reportSlowTask(1, 1 + 999999, 0.25, TaskPriority(7000), 2);
		ASSERT_EQ(m.slowTaskMetric->clocks, 0);
		m.reportSlowTask(1, 1 + 1000001, 0.25, TaskPriority(7000), 2);
		const SlowTask& slow = *m.slowTaskMetric;
		ASSERT_EQ(slow.clocks, 1000001);
		ASSERT_EQ(slow.duration, 250000000);
		ASSERT_EQ(slow.priority, 7000);
		ASSERT_EQ(slow.numYields, 2);
	}
	TDMetricCollection::install(nullptr);
	co_return Void();
}

// The network whose loop runs these tests publishes its measurements for the system monitor.
TEST_CASE("/flow/RunLoopMetrics/published") {
	RunLoopMetrics* published = publishedRunLoopMetrics();
	ASSERT(published != nullptr);
	RunLoopMetrics own;
	publishRunLoopMetrics(&own);
	ASSERT(publishedRunLoopMetrics() == &own);
	publishRunLoopMetrics(published);
	co_return Void();
}

// A stuck loop's profiler samples become one "Net2RunLoopTrace" each, with the sample time and
// the frames as an addr2line command; the harvest answers the signals and counts the turn.
TEST_CASE("/flow/RunLoopMetrics/profilerSamples") {
	ScopedFlowKnob interval(&FlowKnobs::RUN_LOOP_PROFILING_INTERVAL, 0.01);
	ChildOutcome child = runStuckLoopChild([] {
		TraceEventCapture capture;
		int64_t turns = runLoopIterations;
		uint32_t signals = traceRunLoopSamples();
		auto traces = capture.eventsOfType("Net2RunLoopTrace");
		bool wellFormed =
		    !traces.empty() &&
		    std::regex_match(TraceEventCapture::field(traces[0], "TraceTime"), std::regex(R"([0-9]+\.[0-9]{6})")) &&
		    TraceEventCapture::field(traces[0], "Trace").starts_with("addr2line -e ");
		return signals > 0 && runLoopIterations == turns + 1 && wellFormed;
	});
	ASSERT(child.exited);
	ASSERT_EQ(child.exitCode, 0);
	co_return Void();
}
