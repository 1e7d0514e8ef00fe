// The system monitor: periodic "ProcessMetrics", "MemoryMetrics", "FastAllocMemoryUsage",
// "NetworkMetrics" and "MachineMetrics" events built from the machine and process statistics and
// the loop's counters, each a difference over the interval since the previous emission. The first
// emission of a state only primes it; nothing is written in simulation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/metrics/RunLoopMetrics.h"
#include "flow/platform/SystemStats.h"

struct MonitoredMachineInfo {
	Optional<std::string> folder;
	Optional<std::string> dataCenterId;
	Optional<std::string> zoneId;
	Optional<std::string> machineId;
	Optional<std::string> dataHallId;
	Optional<IPAddress> address;
	Optional<std::string> version;
	double startTime = 0;
};

// The loop's cumulative counters by name ("Net2.BytesSent", ...), read from the time-series metric
// collection; every value is 0 while none is installed.
struct NetworkCounterSnapshot {
	std::array<int64_t, 38> counts{};
	double launchTime = 0;
	double reactTime = 0;

	// The installed collection's metrics of those names, none created; a missing one reads 0.
	static NetworkCounterSnapshot read();
};

// Where an emission takes its figures; tests give their own.
struct SystemMonitorSources {
	std::function<SystemStats(const std::string& folder, const IPAddress& ip, SystemStatsState** state,
	                          bool logDetails)>
	    collect = collectSystemStatistics;
	std::function<NetworkCounterSnapshot()> networkCounters = NetworkCounterSnapshot::read;
	// The loop's own measurements (slow tasks, priority trackers), once a loop publishes them.
	std::function<RunLoopMetrics*()> runLoopMetrics = publishedRunLoopMetrics;
};

struct MonitorState {
	SystemStatsState* systemState = nullptr;
	NetworkCounterSnapshot networkCounters;
	std::array<int64_t, 16> slowTaskCounts{};
	// The loop's summed squared kernel AIO submit and disk-stall seconds.
	double submitSecondsSquared = 0;
	double diskStallSecondsSquared = 0;
	SystemMonitorSources sources;
};

// Needs a network: startTime is its current time.
void setMonitoredMachine(const MonitoredMachineInfo& info);
double getMonitorStartTime();

SystemStats traceSystemMetrics(const std::string& eventName, MonitorState& state, bool machineMetrics);
// traceSystemMetrics("ProcessMetrics", its own state, true).
void traceProcessMetrics();
