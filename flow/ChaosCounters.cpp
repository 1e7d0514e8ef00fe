// Resetting the chaos counters and reporting them on a trace event.
#include "flow/ChaosCounters.h"

#include "flow/Network.h"
#include "flow/Trace.h"

void ChaosCounters::reset() {
	diskDelays = 0;
	bitFlips = 0;
	startTime = g_network ? now() : 0;
}

void ChaosCounters::addDetails(BaseTraceEvent* event) const {
	if (!event) return;
	event->detail("DiskDelays", diskDelays).detail("BitFlips", bitFlips);
}
