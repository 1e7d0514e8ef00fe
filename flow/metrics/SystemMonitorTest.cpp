// The system monitor with fake sources: the first emission only primes, the second writes the
// events in their fixed order with differences of the loop's counters, which by default come from
// the installed time-series metric collection.
#include "flow/metrics/SystemMonitor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/metrics/ContinuousMetric.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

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
	loop.priorityTrackers[TaskPriority(7000)] = PriorityTracker{.priority = TaskPriority(7000), .duration = 0.5};
	loop.priorityTrackers[TaskPriority(8000)] = PriorityTracker{.priority = TaskPriority(8000), .duration = 0.08};
	state.sources.runLoopMetrics = [&] {
		loop.slowTaskCounts[3] = calls;
		loop.submitSecondsSquared = 0.5 * calls;
		loop.diskStallSecondsSquared = 3.0 * calls;
		return &loop;
	};
	const std::vector<std::string> monitorEvents = {"MachineLoadDetail",    "ProcessMetrics", "MemoryMetrics",
	                                                "FastAllocMemoryUsage", "NetworkMetrics", "MachineMetrics"};
	TraceEventCapture capture;
	traceSystemMetrics("ProcessMetrics", state, true);
	traceSystemMetrics("ProcessMetrics", state, true);
	std::vector<std::string> types;
	for (const TraceFieldList& event : capture.events()) {
		std::string type = TraceEventCapture::field(event, "Type");
		if (std::find(monitorEvents.begin(), monitorEvents.end(), type) != monitorEvents.end()) types.push_back(type);
	}
	std::vector<std::string> expected = {"MachineLoadDetail", "MachineLoadDetail", "ProcessMetrics", "MemoryMetrics"};
	if (std::count(types.begin(), types.end(), "FastAllocMemoryUsage")) expected.push_back("FastAllocMemoryUsage");
	expected.push_back("NetworkMetrics");
	expected.push_back("MachineMetrics");
	ASSERT(types == expected);
	auto process = capture.eventsOfType("ProcessMetrics")[0];
	ASSERT_EQ(TraceEventCapture::field(process, "MbpsSent"), "4");
	ASSERT_EQ(TraceEventCapture::field(process, "DCID"), "[not set]");
	ASSERT_EQ(TraceEventCapture::field(process, "AIOSubmitLag"), "0.25");
	ASSERT_EQ(TraceEventCapture::field(process, "AIODiskStall"), "1.5");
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

TEST_CASE("/flow/SystemMonitor/networkCounters") {
	TDMetricCollection collection;
	TDMetricCollection::install(&collection);
	{
		// Nothing installed under the names: zeros, and the reader creates nothing.
		NetworkCounterSnapshot empty = NetworkCounterSnapshot::read();
		ASSERT(empty.counts == decltype(empty.counts){} && empty.launchTime == 0);
		ASSERT(collection.metricMap.empty());

		auto bytesSent = ContinuousMetric<int64_t>::getOrCreate("Net2.BytesSent"_sr, StringRef(), true, 0);
		auto established = ContinuousMetric<int64_t>::getOrCreate("Net2.CountConnEstablished"_sr, StringRef(), true, 3);
		auto launch = ContinuousMetric<double>::getOrCreate("Net2.CountLaunchTime"_sr, StringRef(), true, 0.25);
		// Another id, or another value type, is another metric.
		auto perFile = ContinuousMetric<int64_t>::getOrCreate("AsyncFile.CountLogicalWrites"_sr, "f"_sr, true, 9);
		auto asDouble = ContinuousMetric<double>::getOrCreate("Net2.CountReads"_sr, StringRef(), true, 4);

		setMonitoredMachine(MonitoredMachineInfo());
		MonitorState state;
		int calls = 0;
		state.sources.collect = [&](const std::string&, const IPAddress&, SystemStatsState**, bool) {
			SystemStats stats;
			stats.hasPrevious = calls++ > 0;
			stats.elapsed = 2;
			return stats;
		};
		TraceEventCapture capture;
		traceSystemMetrics("ProcessMetrics", state, false);
		bytesSent->add(1000000);
		established->add(4);
		launch->add(0.5);
		traceSystemMetrics("ProcessMetrics", state, false);

		auto process = capture.eventsOfType("ProcessMetrics");
		ASSERT_EQ(process.size(), 1u);
		ASSERT_EQ(TraceEventCapture::field(process[0], "MbpsSent"), "4");
		ASSERT_EQ(TraceEventCapture::field(process[0], "ConnectionsEstablished"), "2");
		ASSERT_EQ(TraceEventCapture::field(process[0], "CurrentConnections"), "7");
		ASSERT_EQ(TraceEventCapture::field(process[0], "FileWrites"), "0");
		auto network = capture.eventsOfType("NetworkMetrics")[0];
		ASSERT_EQ(TraceEventCapture::field(network, "LaunchTime"), "0.5");
		ASSERT_EQ(TraceEventCapture::field(network, "ReadCalls"), "0");
		ASSERT_EQ(state.networkCounters.counts[0], 1000000);
	}
	TDMetricCollection::install(nullptr);
	co_return Void();
}
