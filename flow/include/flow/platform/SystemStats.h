// Readers of the Linux process and machine figures (CPU time, memory, cgroup CPU, disk space and
// statistics, interface traffic, TCP segments, machine load) and collectSystemStatistics, which
// turns them into one SystemStats record of absolute figures and differences since the previous
// call, kept in a caller-owned SystemStatsState.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>

#include "flow/net/NetworkAddress.h"

struct MachineMemInfo {
	int64_t total = 0;
	int64_t committed = 0;
	int64_t available = 0;
};

struct SystemStats {
	bool hasPrevious = false;
	double elapsed = 0;
	double cpuSeconds = 0;
	double mainThreadCpuSeconds = 0;
	uint64_t memory = 0;
	uint64_t residentMemory = 0;
	int64_t diskTotalBytes = 0;
	int64_t diskFreeBytes = 0;
	double diskQueueDepth = 0;
	double diskIdleSeconds = 0;
	double diskReadSeconds = 0;
	double diskWriteSeconds = 0;
	double diskReads = 0;
	double diskWrites = 0;
	uint64_t diskReadsCount = 0;
	uint64_t diskWritesCount = 0;
	double diskWriteSectors = 0;
	double diskReadSectors = 0;
	double megabitsSent = 0;
	double megabitsReceived = 0;
	uint64_t outSegs = 0;
	uint64_t retransSegs = 0;
	double machineCpuSeconds = 0;
	int64_t machineTotalMemory = 0;
	int64_t machineCommittedMemory = 0;
	int64_t machineAvailableMemory = 0;
};

struct SystemStatsState {
	double previousTime = 0;
	double previousThreadCpu = 0;
	double previousProcessCpu = 0;
	uint64_t previousBytesSent = 0;
	uint64_t previousBytesReceived = 0;
	uint64_t previousOutSegs = 0;
	uint64_t previousRetransSegs = 0;
	uint64_t previousReadMs = 0;
	uint64_t previousWriteMs = 0;
	uint64_t previousIoMs = 0;
	uint64_t previousReads = 0;
	uint64_t previousWrites = 0;
	uint64_t previousWriteSectors = 0;
	uint64_t previousReadSectors = 0;
	uint64_t previousIdleTicks = 0;
	uint64_t previousTotalTicks = 0;
};

// User + system CPU seconds of the calling thread / of the process.
double getProcessorTimeThread();
double getProcessorTimeProcess();
// Virtual and resident size from /proc/self/statm, in bytes.
uint64_t getMemoryUsage();
uint64_t getResidentMemoryUsage();

// Each line parsed as a word and a signed number (the rest ignored; unparsable lines skipped);
// stops when f answers false.
void readKeyValueLines(std::istream& in, const std::function<bool(const std::string&, int64_t)>& f);

namespace linux_os {
// Fills the values of the requested keys (colon included) found in a meminfo text.
void getMemoryInfo(std::map<std::string, int64_t>& request, std::istream& in);
// The cgroup CPU statistics; empty when the file is missing.
std::map<std::string, int64_t> reportCGroupCpuStat();
} // namespace linux_os

// From a meminfo text and the summed "low" watermark pages of zoneinfo.
MachineMemInfo machineMemInfoOf(std::istream& meminfo, int64_t lowWatermarkPages);
// The "low" watermark pages summed over a zoneinfo text.
int64_t sumLowWatermarks(std::istream& zoneinfo);
void getMachineMemInfo(MachineMemInfo& info);

// Free and total bytes available to unprivileged users.
void getDiskBytes(const std::string& directory, int64_t& free, int64_t& total);
void getDiskStatistics(const std::string& directory, uint64_t& currentIOs, uint64_t& readMs, uint64_t& writeMs,
                       uint64_t& ioMs, uint64_t& reads, uint64_t& writes, uint64_t& writeSectors,
                       uint64_t& readSectors);

// The name of the interface carrying ip; empty when none does.
std::string getInterfaceName(const IPAddress& ip);
// Bytes received and sent summed over the /proc/net/dev lines of exactly this interface.
void sumInterfaceTraffic(std::istream& netdev, const std::string& interface, uint64_t& sent, uint64_t& received);
// In-out: a reading that is missing leaves the caller's value.
void getNetworkTraffic(const IPAddress& ip, uint64_t& bytesSent, uint64_t& bytesReceived, uint64_t& outSegs,
                       uint64_t& retransSegs);
void getMachineLoad(uint64_t& idleTicks, uint64_t& totalTicks, bool logDetails);

SystemStats collectSystemStatistics(const std::string& dataFolder, const IPAddress& ip, SystemStatsState** statState,
                                    bool logDetails);
