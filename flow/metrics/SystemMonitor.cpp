// The system monitor's emissions.
#include "flow/metrics/SystemMonitor.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "flow/actor/Assert.h"
#include "flow/metrics/ContinuousMetric.h"
#include "flow/memory/FastAlloc.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

namespace {

// (index name, metric name): the snapshot's counters in their fixed order.
#define QVN_MONITOR_COUNTERS(X)                                                                                        \
	X(BytesSent, "Net2.BytesSent")                                                                                     \
	X(PacketsReceived, "Net2.CountPacketsReceived")                                                                    \
	X(PacketsGenerated, "Net2.CountPacketsGenerated")                                                                  \
	X(BytesReceived, "Net2.BytesReceived")                                                                             \
	X(WriteProbes, "Net2.CountWriteProbes")                                                                            \
	X(ReadProbes, "Net2.CountReadProbes")                                                                              \
	X(Reads, "Net2.CountReads")                                                                                        \
	X(WouldBlock, "Net2.CountWouldBlock")                                                                              \
	X(Writes, "Net2.CountWrites")                                                                                      \
	X(RunLoop, "Net2.CountRunLoop")                                                                                    \
	X(CantSleep, "Net2.CountCantSleep")                                                                                \
	X(WontSleep, "Net2.CountWontSleep")                                                                                \
	X(Timers, "Net2.CountTimers")                                                                                      \
	X(Tasks, "Net2.CountTasks")                                                                                        \
	X(Yields, "Net2.CountYields")                                                                                      \
	X(YieldBigStack, "Net2.CountYieldBigStack")                                                                        \
	X(YieldCalls, "Net2.CountYieldCalls")                                                                              \
	X(ASIOEvents, "Net2.CountASIOEvents")                                                                              \
	X(YieldCallsTrue, "Net2.CountYieldCallsTrue")                                                                      \
	X(RunLoopProfilingSignals, "Net2.CountRunLoopProfilingSignals")                                                    \
	X(LogicalWrites, "AsyncFile.CountLogicalWrites")                                                                   \
	X(LogicalReads, "AsyncFile.CountLogicalReads")                                                                     \
	X(AIOSubmit, "AsyncFile.CountAIOSubmit")                                                                           \
	X(AIOCollect, "AsyncFile.CountAIOCollect")                                                                         \
	X(CacheWrites, "AsyncFile.CountCacheWrites")                                                                       \
	X(CacheReads, "AsyncFile.CountCacheReads")                                                                         \
	X(CacheWritesBlocked, "AsyncFile.CountCacheWritesBlocked")                                                         \
	X(CacheReadsBlocked, "AsyncFile.CountCacheReadsBlocked")                                                           \
	X(CachePageReadsMerged, "AsyncFile.CountCachePageReadsMerged")                                                     \
	X(CacheFinds, "AsyncFile.CountCacheFinds")                                                                         \
	X(CacheReadBytes, "AsyncFile.CountCacheReadBytes")                                                                 \
	X(CachePageReadsHit, "AsyncFile.CountCachePageReadsHit")                                                           \
	X(CachePageReadsMissed, "AsyncFile.CountCachePageReadsMissed")                                                     \
	X(CacheEvictions, "EvictablePageCache.CacheEvictions")                                                             \
	X(ConnEstablished, "Net2.CountConnEstablished")                                                                    \
	X(ConnClosedWithError, "Net2.CountConnClosedWithError")                                                            \
	X(ConnClosedWithoutError, "Net2.CountConnClosedWithoutError")                                                      \
	X(TLSPolicyFailures, "Net2.CountTLSPolicyFailures")

#define QVN_MONITOR_COUNTER_INDEX(index, name) index,
enum Counter { QVN_MONITOR_COUNTERS(QVN_MONITOR_COUNTER_INDEX) CounterCount };
#undef QVN_MONITOR_COUNTER_INDEX
static_assert(CounterCount == std::tuple_size_v<decltype(NetworkCounterSnapshot::counts)>);

MonitoredMachineInfo monitoredMachine;

template <class T>
T metricValue(const char* name) {
	auto metric = ContinuousMetric<T>::getOrCreate(StringRef(std::string_view(name)), StringRef(), false, T());
	return metric ? metric->getValue() : T();
}

std::string textOr(const Optional<std::string>& value) {
	return value.present() ? value.get() : "[not set]";
}

template <size_t... Sizes>
struct SizeClasses {
	template <class Visit>
	static void forEach(Visit&& visit) {
		(visit(Sizes, FastAllocator<Sizes>::getTotalMemory(), FastAllocator<Sizes>::getApproximateMemoryUnused(),
		       FastAllocator<Sizes>::getActiveThreads()),
		 ...);
	}
};
using AllocatorClasses = SizeClasses<16, 32, 64, 96, 128, 256, 512, 1024, 2048, 4096, 8192, 16384>;

// Letters and digits only, each run starting upper-case: nr_throttled becomes NrThrottled.
std::string cgroupDetailName(const std::string& statistic) {
	std::string name;
	bool startOfRun = true;
	for (char c : statistic) {
		if (!std::isalnum(static_cast<unsigned char>(c))) {
			startOfRun = true;
			continue;
		}
		name += startOfRun ? char(std::toupper(static_cast<unsigned char>(c))) : c;
		startOfRun = false;
	}
	return name;
}

void addLocality(TraceEvent& event) {
	event.detail("DCID", textOr(monitoredMachine.dataCenterId))
	    .detail("ZoneID", textOr(monitoredMachine.zoneId))
	    .detail("MachineID", textOr(monitoredMachine.machineId));
}

// The interval's busy time per priority (above MIN_LOGGED_PRIORITY_BUSY_FRACTION) and starvation
// below each threshold; every tracker starts a fresh interval.
void addPriorityDetails(TraceEvent& event, RunLoopMetrics& loop, double elapsed) {
	double t = now();
	std::map<int, double> busy;
	for (auto& [priority, tracker] : loop.priorityTrackers) {
		if (tracker.active) {
			tracker.duration += t - tracker.windowStart;
			tracker.windowStart = t;
		}
		if (tracker.duration / elapsed >= FLOW_KNOBS->MIN_LOGGED_PRIORITY_BUSY_FRACTION)
			busy[int(priority)] = std::min(tracker.duration, elapsed);
		tracker.duration = 0;
	}
	for (const auto& [priority, duration] : busy)
		event.detail(("PriorityBusy" + std::to_string(priority)).c_str(), duration);
	bool first = true;
	for (PriorityTracker& tracker : loop.thresholdTrackers) {
		if (tracker.active) {
			tracker.duration += t - tracker.windowStart;
			tracker.maxDuration = std::max(tracker.maxDuration, t - tracker.activeStart);
			tracker.windowStart = t;
		}
		std::string priority = std::to_string(int(tracker.priority));
		event.detail(("PriorityStarvedBelow" + priority).c_str(), std::min(elapsed, tracker.duration))
		    .detail(("PriorityMaxStarvedBelow" + priority).c_str(), tracker.maxDuration);
		if (first) loop.busyness = std::min(elapsed, tracker.duration) / elapsed;
		first = false;
		tracker.duration = 0;
		tracker.maxDuration = 0;
	}
}

} // namespace

NetworkCounterSnapshot NetworkCounterSnapshot::read() {
	NetworkCounterSnapshot snapshot;
#define QVN_MONITOR_COUNTER_READ(index, name) snapshot.counts[index] = metricValue<int64_t>(name);
	QVN_MONITOR_COUNTERS(QVN_MONITOR_COUNTER_READ)
#undef QVN_MONITOR_COUNTER_READ
	snapshot.launchTime = metricValue<double>("Net2.CountLaunchTime");
	snapshot.reactTime = metricValue<double>("Net2.CountReactTime");
	return snapshot;
}

void setMonitoredMachine(const MonitoredMachineInfo& info) {
	ASSERT(g_network);
	monitoredMachine = info;
	monitoredMachine.startTime = now();
}

double getMonitorStartTime() {
	return monitoredMachine.startTime;
}

SystemStats traceSystemMetrics(const std::string& eventName, MonitorState& state, bool machineMetrics) {
	IPAddress address = monitoredMachine.address.present() ? monitoredMachine.address.get() : IPAddress();
	std::string folder = monitoredMachine.folder.present() ? monitoredMachine.folder.get() : std::string();
	SystemStats stats = state.sources.collect(folder, address, &state.systemState, true);
	NetworkCounterSnapshot snapshot = state.sources.networkCounters();
	RunLoopMetrics* loop = state.sources.runLoopMetrics();
	std::array<int64_t, 16> slowTasks = loop ? loop->slowTaskCounts : std::array<int64_t, 16>{};
	double submitSquared = loop ? loop->submitSecondsSquared : 0;
	double diskStallSquared = loop ? loop->diskStallSecondsSquared : 0;
	auto delta = [&](Counter c) { return snapshot.counts[c] - state.networkCounters.counts[c]; };
	double elapsed = stats.elapsed;

	if (g_network && !g_network->isSimulated() && stats.hasPrevious) {
		int64_t total = 0, unused = 0;
		AllocatorClasses::forEach([&](size_t, int64_t classTotal, int64_t classUnused, int64_t) {
			total += classTotal;
			unused += classUnused;
		});
		{
			TraceEvent event(eventName.c_str());
			event.detail("Elapsed", elapsed)
			    .detail("CPUSeconds", stats.cpuSeconds)
			    .detail("MainThreadCPUSeconds", stats.mainThreadCpuSeconds)
			    .detail("UptimeSeconds", now() - monitoredMachine.startTime)
			    .detail("Memory", stats.memory)
			    .detail("ResidentMemory", stats.residentMemory)
			    .detail("UnusedAllocatedMemory", unused)
			    .detail("MbpsSent", delta(BytesSent) * 8e-6 / elapsed)
			    .detail("MbpsReceived", delta(BytesReceived) * 8e-6 / elapsed)
			    .detail("DiskTotalBytes", stats.diskTotalBytes)
			    .detail("DiskFreeBytes", stats.diskFreeBytes)
			    .detail("DiskQueueDepth", stats.diskQueueDepth)
			    .detail("DiskIdleSeconds", stats.diskIdleSeconds)
			    .detail("DiskReads", stats.diskReads)
			    .detail("DiskReadSeconds", stats.diskReadSeconds)
			    .detail("DiskWrites", stats.diskWrites)
			    .detail("DiskWriteSeconds", stats.diskWriteSeconds)
			    .detail("DiskReadsCount", stats.diskReadsCount)
			    .detail("DiskWritesCount", stats.diskWritesCount)
			    .detail("DiskWriteSectors", stats.diskWriteSectors)
			    .detail("DiskReadSectors", stats.diskReadSectors)
			    .detail("FileWrites", delta(LogicalWrites))
			    .detail("FileReads", delta(LogicalReads))
			    .detail("CacheReadBytes", delta(CacheReadBytes))
			    .detail("CacheFinds", delta(CacheFinds))
			    .detail("CacheWritesBlocked", delta(CacheWritesBlocked))
			    .detail("CacheReadsBlocked", delta(CacheReadsBlocked))
			    .detail("CachePageReadsMerged", delta(CachePageReadsMerged))
			    .detail("CacheWrites", delta(CacheWrites))
			    .detail("CacheReads", delta(CacheReads))
			    .detail("CacheHits", delta(CachePageReadsHit))
			    .detail("CacheMisses", delta(CachePageReadsMissed))
			    .detail("CacheEvictions", delta(CacheEvictions));
			addLocality(event);
			event.detail("Version", textOr(monitoredMachine.version))
			    .detail("AIOSubmitCount", delta(AIOSubmit))
			    .detail("AIOCollectCount", delta(AIOCollect))
			    .detail("AIOSubmitLag", (submitSquared - state.submitSecondsSquared) / elapsed)
			    .detail("AIODiskStall", (diskStallSquared - state.diskStallSecondsSquared) / elapsed)
			    .detail("CurrentConnections", snapshot.counts[ConnEstablished] - snapshot.counts[ConnClosedWithError] -
			                                      snapshot.counts[ConnClosedWithoutError])
			    .detail("ConnectionsEstablished", double(delta(ConnEstablished)) / elapsed)
			    .detail("ConnectionsClosed",
			            double(delta(ConnClosedWithError) + delta(ConnClosedWithoutError)) / elapsed)
			    .detail("ConnectionErrors", double(delta(ConnClosedWithError)) / elapsed)
			    .detail("TLSPolicyFailures", double(delta(TLSPolicyFailures)) / elapsed)
			    .keepAsLatest(eventName);
		}
		{
			TraceEvent event("MemoryMetrics");
			AllocatorClasses::forEach([&](size_t size, int64_t classTotal, int64_t classUnused, int64_t threads) {
				std::string suffix = std::to_string(size);
				event.detail(("TotalMemory" + suffix).c_str(), classTotal)
				    .detail(("ApproximateUnusedMemory" + suffix).c_str(), classUnused)
				    .detail(("ActiveThreads" + suffix).c_str(), threads);
			});
			event.detail("HugeArenaMemory", g_hugeArenaMemory.load());
			addLocality(event);
		}
		if (total != 0) {
			char utilization[32];
			snprintf(utilization, sizeof(utilization), "%f%%", 100.0 * double(total - unused) / double(total));
			TraceEvent("FastAllocMemoryUsage")
			    .detail("TotalMemory", total)
			    .detail("UnusedMemory", unused)
			    .detail("Utilization", utilization);
		}
		{
			TraceEvent event("NetworkMetrics");
			event.detail("Elapsed", elapsed)
			    .detail("CantSleep", delta(CantSleep))
			    .detail("WontSleep", delta(WontSleep))
			    .detail("Yields", delta(Yields))
			    .detail("YieldCalls", delta(YieldCalls))
			    .detail("YieldCallsTrue", delta(YieldCallsTrue))
			    .detail("RunLoopProfilingSignals", delta(RunLoopProfilingSignals))
			    .detail("YieldBigStack", delta(YieldBigStack))
			    .detail("RunLoopIterations", delta(RunLoop))
			    .detail("TimersExecuted", delta(Timers))
			    .detail("TasksExecuted", delta(Tasks))
			    .detail("ASIOEventsProcessed", delta(ASIOEvents))
			    .detail("ReadCalls", delta(Reads))
			    .detail("WriteCalls", delta(Writes))
			    .detail("ReadProbes", delta(ReadProbes))
			    .detail("WriteProbes", delta(WriteProbes))
			    .detail("PacketsRead", delta(PacketsReceived))
			    .detail("PacketsGenerated", delta(PacketsGenerated))
			    .detail("WouldBlock", delta(WouldBlock))
			    .detail("LaunchTime", snapshot.launchTime - state.networkCounters.launchTime)
			    .detail("ReactTime", snapshot.reactTime - state.networkCounters.reactTime);
			addLocality(event);
			for (int i = 0; i < 16; ++i) {
				int32_t change = int32_t(slowTasks[i] - state.slowTaskCounts[i]);
				if (change) event.detail(("SlowTask" + std::to_string(1 << i) + "M").c_str(), change);
			}
			if (loop) addPriorityDetails(event, *loop, elapsed);
			event.keepAsLatest("NetworkMetrics");
		}
		if (machineMetrics) {
			TraceEvent event("MachineMetrics");
			event.detail("Elapsed", elapsed)
			    .detail("MbpsSent", stats.megabitsSent / elapsed)
			    .detail("MbpsReceived", stats.megabitsReceived / elapsed)
			    .detail("OutSegs", stats.outSegs)
			    .detail("RetransSegs", stats.retransSegs)
			    .detail("CPUSeconds", stats.machineCpuSeconds)
			    .detail("TotalMemory", stats.machineTotalMemory)
			    .detail("CommittedMemory", stats.machineCommittedMemory)
			    .detail("AvailableMemory", stats.machineAvailableMemory);
			addLocality(event);
			event.detail("DatahallID", textOr(monitoredMachine.dataHallId)).keepAsLatest("MachineMetrics");
			for (const auto& [statistic, value] : linux_os::reportCGroupCpuStat())
				event.detail(cgroupDetailName(statistic).c_str(), value);
		}
	}
	state.networkCounters = snapshot;
	state.slowTaskCounts = slowTasks;
	state.submitSecondsSquared = submitSquared;
	state.diskStallSecondsSquared = diskStallSquared;
	return stats;
}

void traceProcessMetrics() {
	static MonitorState state;
	traceSystemMetrics("ProcessMetrics", state, true);
}
