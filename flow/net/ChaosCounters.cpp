// Resetting the chaos counters and reporting them on a trace event.
#include "flow/net/ChaosCounters.h"

#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

void ChaosCounters::reset() {
	diskDelays = 0;
	bitFlips = 0;
	startTime = g_network ? now() : 0;
}

void ChaosCounters::addDetails(BaseTraceEvent* event) const {
	if (!event) return;
	event->detail("DiskDelays", diskDelays).detail("BitFlips", bitFlips);
}
