// The system monitor with fake sources: the first emission only primes, the second writes the
// events in their fixed order with differences of the loop's counters.
#include "flow/SystemMonitor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "flow/Assert.h"
#include "flow/Trace.h"
#include "flow/TraceEventCapture.h"
#include "flow/UnitTest.h"

TEST_CASE("/flow/SystemMonitor/order") {
	setMonitoredMachine(MonitoredMachineInfo());
	MonitorState state;
	int calls = 0;
	state.sources.collect = [&](const std::string&, const IPAddress&, SystemStatsState**, bool) {
		TraceEvent("MachineLoadDetail");
		SystemStats stats;
		stats.hasPrevious = calls++ > 0;
		stats.elapsed = 2;
		stats.megabitsSent = 8;
		return stats;
	};
	state.sources.networkCounters = [&] {
		NetworkCounterSnapshot snapshot;
		snapshot.counts[0] = 1000000 * calls;
		return snapshot;
	};
	RunLoopMetrics loop;
	loop.priorityTrackers[TaskPriority(7000)] = PriorityTracker{ .priority = TaskPriority(7000), .duration = 0.5 };
	loop.priorityTrackers[TaskPriority(8000)] = PriorityTracker{ .priority = TaskPriority(8000), .duration = 0.08 };
	state.sources.runLoopMetrics = [&] {
		loop.slowTaskCounts[3] = calls;
		return &loop;
	};
	const std::vector<std::string> monitorEvents = { "MachineLoadDetail", "ProcessMetrics", "MemoryMetrics",
		                                             "FastAllocMemoryUsage", "NetworkMetrics", "MachineMetrics" };
	TraceEventCapture capture;
	traceSystemMetrics("ProcessMetrics", state, true);
	traceSystemMetrics("ProcessMetrics", state, true);
	std::vector<std::string> types;
	for (const TraceFieldList& event : capture.events()) {
		std::string type = TraceEventCapture::field(event, "Type");
		if (std::find(monitorEvents.begin(), monitorEvents.end(), type) != monitorEvents.end()) types.push_back(type);
	}
	std::vector<std::string> expected = { "MachineLoadDetail", "MachineLoadDetail", "ProcessMetrics", "MemoryMetrics" };
	if (std::count(types.begin(), types.end(), "FastAllocMemoryUsage")) expected.push_back("FastAllocMemoryUsage");
	expected.push_back("NetworkMetrics");
	expected.push_back("MachineMetrics");
	ASSERT(types == expected);
	auto process = capture.eventsOfType("ProcessMetrics")[0];
	ASSERT_EQ(TraceEventCapture::field(process, "MbpsSent"), "4");
	ASSERT_EQ(TraceEventCapture::field(process, "DCID"), "[not set]");
	auto network = capture.eventsOfType("NetworkMetrics")[0];
	ASSERT_EQ(TraceEventCapture::field(network, "SlowTask8M"), "1");
	ASSERT_EQ(TraceEventCapture::field(network, "SlowTask1M"), "<missing>");
	// 0.5 s of 2 is busy enough to report; 0.08 s (4%) is not, and both trackers start afresh.
	ASSERT_EQ(TraceEventCapture::field(network, "PriorityBusy7000"), "0.5");
	ASSERT_EQ(TraceEventCapture::field(network, "PriorityBusy8000"), "<missing>");
	ASSERT(loop.priorityTrackers[TaskPriority(8000)].duration == 0);
	ASSERT_EQ(TraceEventCapture::field(capture.eventsOfType("MachineMetrics")[0], "MbpsSent"), "4");
	co_return Void();
}
