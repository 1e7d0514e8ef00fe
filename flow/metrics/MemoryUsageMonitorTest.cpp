// The memory usage monitor: no checks without a limit, checks that pass while under the limit, and
// a child process above its limit ending with "Out of memory" and status 20.
#include "flow/metrics/MemoryUsageMonitor.h"

#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

TEST_CASE("/flow/MemoryUsageMonitor/limit") {
	ASSERT(startMemoryUsageMonitor(0).isReady());
	uint64_t resident = getResidentMemoryUsage();
	ASSERT(resident > 0 && getMemoryUsage() >= resident);

	ScopedFlowKnob interval(&FlowKnobs::MEMORY_USAGE_CHECK_INTERVAL, 0.01);
	Future<Void> generous = startMemoryUsageMonitor(uint64_t(1) << 60);
	co_await delay(0.05);
	ASSERT(!generous.isReady());

	ChildOutcome child = runInChildProcess([] { checkMemoryUsage(1); });
	ASSERT(child.exited);
	ASSERT_EQ(child.exitCode, 20);
	ASSERT(child.stderrText.starts_with("ERROR: Out of memory\n"));
	co_return Void();
}
