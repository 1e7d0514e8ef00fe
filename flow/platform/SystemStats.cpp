// Linux process and machine figures from getrusage, statvfs, getifaddrs and the /proc files.
#include "flow/platform/SystemStats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"

namespace {

double processorTime(int who) {
	rusage usage;
	if (getrusage(who, &usage) != 0) {
		TraceEvent(SevError, "GetCPUTime").detail("Who", who).detailUnixError();
		throw platform_error();
	}
	return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The field-th number of /proc/self/statm (pages) in bytes; 0 when the file holds no number.
uint64_t statmBytes(int field, const char* failureEvent) {
	FILE* statm = fopen("/proc/self/statm", "re");
	if (!statm) {
		TraceEvent(SevError, failureEvent).detailUnixError();
		throw platform_error();
	}
	unsigned long long pages[2] = {0, 0};
	int read = fscanf(statm, "%llu %llu", &pages[0], &pages[1]);
	fclose(statm);
	if (read <= field) return 0;
	return pages[field] * uint64_t(sysconf(_SC_PAGESIZE));
}

// The segments sent and retransmitted: the 11th and 12th values of the "Tcp:" value line.
void readTcpSegments(std::istream& snmp, uint64_t& outSegs, uint64_t& retransSegs) {
	std::string word;
	while (snmp >> word) {
		snmp.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
		if (word == "Tcp:") break;
	}
	for (int skipped = 0; skipped < 11; ++skipped)
		snmp >> word;
	uint64_t sent = 0, retransmitted = 0;
	if (snmp >> sent >> retransmitted) {
		outSegs = sent;
		retransSegs = retransmitted;
	}
}

uint64_t cappedBytes(uint64_t blocks, uint64_t blockSize) {
	constexpr uint64_t cap = uint64_t(std::numeric_limits<int64_t>::max());
	return blocks != 0 && blockSize > cap / blocks ? cap : std::min(cap, blocks * blockSize);
}

} // namespace

double getProcessorTimeThread() {
	INJECT_PLATFORM_FAULT(platform_error(), "getProcessorTimeThread");
	return processorTime(RUSAGE_THREAD);
}

double getProcessorTimeProcess() {
	INJECT_PLATFORM_FAULT(platform_error(), "getProcessorTimeProcess");
	return processorTime(RUSAGE_SELF);
}

uint64_t getMemoryUsage() {
	return statmBytes(0, "GetMemoryUsage");
}

uint64_t getResidentMemoryUsage() {
	return statmBytes(1, "GetResidentMemoryUsage");
}

void readKeyValueLines(std::istream& in, const std::function<bool(const std::string&, int64_t)>& f) {
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string key;
		int64_t value;
		if (!(fields >> key >> value)) continue;
		if (!f(key, value)) return;
	}
}

namespace linux_os {

void getMemoryInfo(std::map<std::string, int64_t>& request, std::istream& in) {
	size_t wanted = request.size();
	if (wanted == 0) return;
	readKeyValueLines(in, [&](const std::string& key, int64_t value) {
		auto it = request.find(key);
		if (it != request.end()) {
			it->second = value;
			--wanted;
		}
		return wanted > 0;
	});
}

std::map<std::string, int64_t> reportCGroupCpuStat() {
	std::map<std::string, int64_t> stats;
	std::ifstream in("/sys/fs/cgroup/cpu,cpuacct/cpu.stat");
	if (!in) return stats;
	readKeyValueLines(in, [&](const std::string& key, int64_t value) {
		stats[key] = value;
		return true;
	});
	return stats;
}

} // namespace linux_os

int64_t sumLowWatermarks(std::istream& zoneinfo) {
	int64_t sum = 0;
	std::string line;
	while (std::getline(zoneinfo, line)) {
		std::istringstream fields(line);
		std::string word;
		int64_t value;
		if (fields >> word && word == "low" && fields >> value) sum += value;
	}
	return sum;
}

MachineMemInfo machineMemInfoOf(std::istream& meminfo, int64_t lowWatermarkPages) {
	std::map<std::string, int64_t> request = {{"MemTotal:", 0},     {"MemFree:", 0},        {"MemAvailable:", -1},
	                                          {"Active(file):", 0}, {"Inactive(file):", 0}, {"SwapTotal:", 0},
	                                          {"SwapFree:", 0},     {"SReclaimable:", 0}};
	linux_os::getMemoryInfo(request, meminfo);
	int64_t low = lowWatermarkPages * 4;
	int64_t free = request["MemFree:"];
	int64_t pageCache = request["Active(file):"] + request["Inactive(file):"];
	int64_t slab = request["SReclaimable:"];
	int64_t usedSwap = request["SwapTotal:"] - request["SwapFree:"];
	MachineMemInfo info;
	info.total = 1024 * request["MemTotal:"];
	if (request["MemAvailable:"] != -1) {
		info.available = 1024 * (request["MemAvailable:"] - usedSwap);
	} else {
		int64_t estimate = (free - low) + std::max(pageCache - low, pageCache / 2) + std::max(slab - low, slab / 2);
		info.available = 1024 * (std::max<int64_t>(estimate, 0) - usedSwap);
	}
	info.committed = info.total - info.available;
	return info;
}

void getMachineMemInfo(MachineMemInfo& info) {
	int64_t lowPages = 0;
	std::ifstream zoneinfo("/proc/zoneinfo");
	if (zoneinfo)
		lowPages = sumLowWatermarks(zoneinfo);
	else
		TraceEvent(SevWarnAlways, "GetMachineZoneInfo").detailUnixError();
	std::ifstream meminfo("/proc/meminfo");
	if (!meminfo) {
		TraceEvent(SevError, "GetMachineMemInfo").detailUnixError();
		throw platform_error();
	}
	info = machineMemInfoOf(meminfo, lowPages);
}

void getDiskBytes(const std::string& directory, int64_t& free, int64_t& total) {
	INJECT_PLATFORM_FAULT(platform_error(), "getDiskBytes");
	struct statvfs facts;
	if (statvfs(directory.c_str(), &facts) != 0) {
		Error e = errnoToError();
		TraceEvent(SevError, "GetDiskBytesStatvfsError").error(e).detail("Directory", directory).detailUnixError();
		throw e;
	}
	uint64_t blockSize = facts.f_frsize;
	free = int64_t(cappedBytes(facts.f_bavail, blockSize));
	total = int64_t(cappedBytes(facts.f_blocks - facts.f_bfree + facts.f_bavail, blockSize));
}

void getDiskStatistics(const std::string& directory, uint64_t& currentIOs, uint64_t& readMs, uint64_t& writeMs,
                       uint64_t& ioMs, uint64_t& reads, uint64_t& writes, uint64_t& writeSectors,
                       uint64_t& readSectors) {
	INJECT_PLATFORM_FAULT(platform_error(), "getDiskStatistics");
	currentIOs = 0;
	struct stat facts;
	if (stat(directory.c_str(), &facts) != 0) {
		TraceEvent(SevError, "GetDiskStatisticsStatError").detail("Directory", directory).detailUnixError();
		throw platform_error();
	}
	std::ifstream diskstats("/proc/diskstats");
	std::string line;
	while (std::getline(diskstats, line)) {
		std::istringstream fields(line);
		unsigned majorNumber = 0, minorNumber = 0;
		std::string name;
		if (!(fields >> majorNumber >> minorNumber >> name)) continue;
		if (majorNumber != major(facts.st_dev) || minorNumber != minor(facts.st_dev)) continue;
		uint64_t f[11] = {};
		for (uint64_t& value : f)
			fields >> value;
		reads = f[0];
		readSectors = f[2];
		readMs = f[3];
		writes = f[4];
		writeSectors = f[6];
		writeMs = f[7];
		currentIOs = f[8];
		ioMs = f[9];
		return;
	}
	if (!(g_network && g_network->isSimulated()))
		TraceEvent(SevWarn, "GetDiskStatisticsDeviceNotFound").detail("Directory", directory);
}

std::string getInterfaceName(const IPAddress& ip) {
	INJECT_PLATFORM_FAULT(platform_error(), "getInterfaceName");
	ifaddrs* interfaces = nullptr;
	if (getifaddrs(&interfaces) != 0) {
		TraceEvent(SevWarnAlways, "GetInterfaceAddrs").detailUnixError();
		throw platform_error();
	}
	std::string name;
	for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
		if (!entry->ifa_addr) continue;
		bool matches = false;
		if (entry->ifa_addr->sa_family == AF_INET6 && ip.isV6())
			matches = memcmp(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, ip.toV6().data(), 16) == 0;
		else if (entry->ifa_addr->sa_family == AF_INET && ip.isV4())
			matches = ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr) == ip.toV4();
		if (matches) {
			if (entry->ifa_name) name = std::string(entry->ifa_name).substr(0, 19);
			break;
		}
	}
	freeifaddrs(interfaces);
	return name;
}

void sumInterfaceTraffic(std::istream& netdev, const std::string& interface, uint64_t& sent, uint64_t& received) {
	std::string line;
	std::getline(netdev, line);
	std::getline(netdev, line);
	while (std::getline(netdev, line)) {
		size_t colon = line.find(':');
		if (colon == std::string::npos) continue;
		std::istringstream nameField(line.substr(0, colon));
		std::string name;
		// The whole name: eth1 must not count eth10's traffic.
		if (!(nameField >> name) || name != interface) continue;
		std::istringstream fields(line.substr(colon + 1));
		uint64_t values[9] = {};
		for (uint64_t& value : values)
			fields >> value;
		received += values[0];
		sent += values[8];
	}
}

void getNetworkTraffic(const IPAddress& ip, uint64_t& bytesSent, uint64_t& bytesReceived, uint64_t& outSegs,
                       uint64_t& retransSegs) {
	INJECT_PLATFORM_FAULT(platform_error(), "getNetworkTraffic");
	std::string interface;
	try {
		interface = getInterfaceName(ip);
	} catch (Error& e) {
		if (e.code() != error_code_platform_error) throw;
	}
	if (interface.empty()) return;
	std::ifstream netdev("/proc/net/dev");
	uint64_t sent = 0, received = 0;
	sumInterfaceTraffic(netdev, interface, sent, received);
	if (sent) bytesSent = sent;
	if (received) bytesReceived = received;
	std::ifstream snmp("/proc/net/snmp");
	readTcpSegments(snmp, outSegs, retransSegs);
}

void getMachineLoad(uint64_t& idleTicks, uint64_t& totalTicks, bool logDetails) {
	INJECT_PLATFORM_FAULT(platform_error(), "getMachineLoad");
	std::ifstream stat("/proc/stat");
	std::string label;
	uint64_t ticks[9] = {};
	if (stat >> label)
		for (uint64_t& value : ticks)
			if (!(stat >> value)) value = 0;
	totalTicks = 0;
	for (uint64_t value : ticks)
		totalTicks += value;
	idleTicks = ticks[3] + ticks[4];
	if (logDetails)
		TraceEvent("MachineLoadDetail")
		    .detail("User", ticks[0])
		    .detail("Nice", ticks[1])
		    .detail("System", ticks[2])
		    .detail("Idle", ticks[3])
		    .detail("IOWait", ticks[4])
		    .detail("IRQ", ticks[5])
		    .detail("SoftIRQ", ticks[6])
		    .detail("Steal", ticks[7])
		    .detail("Guest", ticks[8]);
}

SystemStats collectSystemStatistics(const std::string& dataFolder, const IPAddress& ip, SystemStatsState** statState,
                                    bool logDetails) {
	if (!*statState) *statState = new SystemStatsState();
	SystemStatsState& state = **statState;
	SystemStats stats;
	double now = platformTimer();
	double processCpu = getProcessorTimeProcess();
	double threadCpu = getProcessorTimeThread();
	stats.elapsed = now - state.previousTime;
	stats.hasPrevious = state.previousTime != 0;
	if (stats.hasPrevious) {
		stats.cpuSeconds = processCpu - state.previousProcessCpu;
		stats.mainThreadCpuSeconds = threadCpu - state.previousThreadCpu;
	}
	stats.memory = getMemoryUsage();
	stats.residentMemory = getResidentMemoryUsage();
	MachineMemInfo memInfo;
	getMachineMemInfo(memInfo);
	stats.machineTotalMemory = memInfo.total;
	stats.machineCommittedMemory = memInfo.committed;
	stats.machineAvailableMemory = memInfo.available;
	if (!dataFolder.empty()) getDiskBytes(dataFolder, stats.diskFreeBytes, stats.diskTotalBytes);

	uint64_t sent = state.previousBytesSent, received = state.previousBytesReceived;
	uint64_t outSegs = state.previousOutSegs, retransSegs = state.previousRetransSegs;
	getNetworkTraffic(ip, sent, received, outSegs, retransSegs);
	if (stats.hasPrevious) {
		stats.megabitsSent = double(sent - state.previousBytesSent) * 8e-6;
		stats.megabitsReceived = double(received - state.previousBytesReceived) * 8e-6;
		stats.outSegs = outSegs - state.previousOutSegs;
		stats.retransSegs = retransSegs - state.previousRetransSegs;
	}
	state.previousBytesSent = sent;
	state.previousBytesReceived = received;
	state.previousOutSegs = outSegs;
	state.previousRetransSegs = retransSegs;

	if (!dataFolder.empty()) {
		uint64_t currentIOs = 0, readMs = state.previousReadMs, writeMs = state.previousWriteMs,
		         ioMs = state.previousIoMs, reads = state.previousReads, writes = state.previousWrites,
		         writeSectors = state.previousWriteSectors, readSectors = state.previousReadSectors;
		getDiskStatistics(dataFolder, currentIOs, readMs, writeMs, ioMs, reads, writes, writeSectors, readSectors);
		stats.diskQueueDepth = double(currentIOs);
		stats.diskReadsCount = reads;
		stats.diskWritesCount = writes;
		if (stats.hasPrevious) {
			stats.diskIdleSeconds =
			    std::max(0.0, stats.elapsed - std::min(stats.elapsed, double(ioMs - state.previousIoMs) / 1000));
			stats.diskReadSeconds = std::min(stats.elapsed, double(readMs - state.previousReadMs) / 1000);
			stats.diskWriteSeconds = std::min(stats.elapsed, double(writeMs - state.previousWriteMs) / 1000);
			stats.diskReads = double(reads - state.previousReads);
			stats.diskWrites = double(writes - state.previousWrites);
			stats.diskWriteSectors = double(writeSectors - state.previousWriteSectors);
			stats.diskReadSectors = double(readSectors - state.previousReadSectors);
		}
		state.previousReadMs = readMs;
		state.previousWriteMs = writeMs;
		state.previousIoMs = ioMs;
		state.previousReads = reads;
		state.previousWrites = writes;
		state.previousWriteSectors = writeSectors;
		state.previousReadSectors = readSectors;
	}

	uint64_t idle = state.previousIdleTicks, total = state.previousTotalTicks;
	getMachineLoad(idle, total, logDetails);
	stats.machineCpuSeconds =
	    total == state.previousTotalTicks
	        ? 0
	        : (1 - double(idle - state.previousIdleTicks) / double(total - state.previousTotalTicks)) * stats.elapsed;
	state.previousIdleTicks = idle;
	state.previousTotalTicks = total;

	state.previousTime = now;
	state.previousProcessCpu = processCpu;
	state.previousThreadCpu = threadCpu;
	return stats;
}
