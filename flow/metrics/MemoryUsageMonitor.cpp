// The periodic resident-memory check.
#include "flow/metrics/MemoryUsageMonitor.h"

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"

namespace {

Future<Void> checkMemoryEvery(uint64_t limit, double interval) {
	while (true) {
		co_await delay(interval, TaskPriority::DefaultDelay);
		checkMemoryUsage(limit);
	}
}

} // namespace

void checkMemoryUsage(uint64_t limit) {
	if (getResidentMemoryUsage() > limit) outOfMemory();
}

Future<Void> startMemoryUsageMonitor(uint64_t limit) {
	if (limit == 0) return Void();
	return checkMemoryEvery(limit, FLOW_KNOBS->MEMORY_USAGE_CHECK_INTERVAL);
}
