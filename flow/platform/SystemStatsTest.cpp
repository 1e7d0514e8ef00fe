// Machine and process figures by example: meminfo parsing in any order, the watermark estimate,
// whole-name interface matching, and the priming first snapshot.
#include "flow/platform/SystemStats.h"

#include <sstream>

#include "flow/actor/Assert.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/SystemStats/memoryInfo") {
	std::istringstream noAvailable(
	    "MemTotal:       24733228 kB\nMemFree:         2077580 kB\nBuffers:          266940 kB\n"
	    "Cached:         16798292 kB\nSwapCached:        0 kB\nSwapTotal:      25165820 kB\n"
	    "SwapFree:       23680228 kB\nDirty:             12 kB\n");
	std::map<std::string, int64_t> request = {{"MemTotal:", 0}, {"MemFree:", 0}, {"MemAvailable:", 0},
	                                          {"Buffers:", 0},  {"Cached:", 0},  {"SwapTotal:", 0},
	                                          {"SwapFree:", 0}};
	linux_os::getMemoryInfo(request, noAvailable);
	const std::map<std::string, int64_t> expected = {
	    {"MemTotal:", 24733228}, {"MemFree:", 2077580},    {"MemAvailable:", 0},   {"Buffers:", 266940},
	    {"Cached:", 16798292},   {"SwapTotal:", 25165820}, {"SwapFree:", 23680228}};
	ASSERT(request == expected);

	std::istringstream shuffled(
	    "Slab: 1 kB\nSReclaimable: 2 kB\nSwapFree: 0 kB\nMemTotal: 31856496 kB\nSwapTotal: 0 kB\n"
	    "MemAvailable: 28470756 kB\nbad line\nMemFree: 25492716 kB\nCached: 2956444 kB\n"
	    "Buffers: 313644 kB\nMore: 5 kB\n");
	for (auto& entry : request)
		entry.second = -7;
	linux_os::getMemoryInfo(request, shuffled);
	ASSERT_EQ(request["MemTotal:"], 31856496);
	ASSERT_EQ(request["MemAvailable:"], 28470756);
	ASSERT_EQ(request["Buffers:"], 313644);
	ASSERT_EQ(request["SwapTotal:"], 0);
	co_return Void();
}

TEST_CASE("/flow/SystemStats/machineMemory") {
	std::istringstream zoneinfo("Node 0, zone DMA\n  pages free 1\n        min      5\n        low      6\n"
	                            "        high     7\nNode 0, zone Normal\n        low      4\n");
	ASSERT_EQ(sumLowWatermarks(zoneinfo), 10);
	// Low watermark 40 kB is 10 pages.
	std::istringstream estimated("MemTotal: 1000 kB\nMemFree: 100 kB\nActive(file): 200 kB\nInactive(file): 100 kB\n"
	                             "SReclaimable: 50 kB\n");
	MachineMemInfo info = machineMemInfoOf(estimated, 10);
	ASSERT_EQ(info.available, 1024 * (60 + 260 + 25));
	ASSERT_EQ(info.committed, info.total - info.available);
	std::istringstream negative("MemTotal: 1000 kB\nMemFree: 1 kB\nSwapTotal: 10 kB\nSwapFree: 4 kB\n");
	ASSERT_EQ(machineMemInfoOf(negative, 1000).available, -1024 * 6);
	co_return Void();
}

TEST_CASE("/flow/SystemStats/interfaceTraffic") {
	const char* netdev =
	    "Inter-|   Receive                                                |  Transmit\n"
	    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
	    "carrier compressed\n"
	    "  eth1:     100       1    0    0    0     0          0         0      200       2    0    0    0     0       "
	    "0          0\n"
	    " eth10:99999999 1 0 0 0 0 0 0 88888888 2 0 0 0 0 0 0\n";
	std::istringstream in(netdev);
	uint64_t sent = 0, received = 0;
	sumInterfaceTraffic(in, "eth1", sent, received);
	ASSERT_EQ(sent, 200u);
	ASSERT_EQ(received, 100u);

	uint64_t a = 1, b = 2, c = 3, d = 4;
	getNetworkTraffic(IPAddress(), a, b, c, d);
	ASSERT(a == 1 && b == 2 && c == 3 && d == 4);
	co_return Void();
}

TEST_CASE("/flow/SystemStats/snapshots") {
	SystemStatsState* state = nullptr;
	TraceEventCapture capture;
	SystemStats first = collectSystemStatistics("/tmp", IPAddress(0x7f000001), &state, true);
	ASSERT(!first.hasPrevious);
	ASSERT(first.residentMemory > 0 && first.memory >= first.residentMemory && first.diskTotalBytes > 0);
	SystemStats second = collectSystemStatistics("/tmp", IPAddress(0x7f000001), &state, false);
	ASSERT(second.hasPrevious);
	ASSERT(second.elapsed >= 0 && second.elapsed < 10);
	ASSERT(second.diskReadSeconds <= second.elapsed);
	ASSERT_EQ(capture.eventsOfType("MachineLoadDetail").size(), 1u);
	delete state;
	co_return Void();
}
