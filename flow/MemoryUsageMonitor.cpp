// Memory figures from /proc/self/statm and the periodic limit check.
#include "flow/MemoryUsageMonitor.h"

#include <cstdio>

#include <unistd.h>

#include "flow/Actor.h"
#include "flow/FlowKnobs.h"
#include "flow/Network.h"
#include "flow/Platform.h"
#include "flow/Trace.h"

namespace {

// The field-th number of /proc/self/statm (pages) in bytes; 0 when the file holds no number.
uint64_t statmBytes(int field, const char* failureEvent) {
	FILE* statm = fopen("/proc/self/statm", "re");
	if (!statm) {
		TraceEvent(SevError, failureEvent).detailUnixError();
		throw platform_error();
	}
	unsigned long long pages[2] = { 0, 0 };
	int read = fscanf(statm, "%llu %llu", &pages[0], &pages[1]);
	fclose(statm);
	if (read <= field) return 0;
	return pages[field] * uint64_t(sysconf(_SC_PAGESIZE));
}

Future<Void> checkMemoryEvery(uint64_t limit, double interval) {
	while (true) {
		co_await delay(interval, TaskPriority::DefaultDelay);
		if (getResidentMemoryUsage() > limit) outOfMemory();
	}
}

} // namespace

uint64_t getMemoryUsage() {
	return statmBytes(0, "GetMemoryUsage");
}

uint64_t getResidentMemoryUsage() {
	return statmBytes(1, "GetResidentMemoryUsage");
}

Future<Void> startMemoryUsageMonitor(uint64_t limit) {
	if (limit == 0) return Void();
	return checkMemoryEvery(limit, FLOW_KNOBS->MEMORY_USAGE_CHECK_INTERVAL);
}
