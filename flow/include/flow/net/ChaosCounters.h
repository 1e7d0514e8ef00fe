// ChaosCounters: what the chaos file injected (disk delays, bit flips) since a start time. A member
// of the network, published as GlobalChaosCounters only when ENABLE_CHAOS_FEATURES is set.
#pragma once

#include <cstdint>

class BaseTraceEvent;

struct ChaosCounters {
	int32_t diskDelays = 0;
	int32_t bitFlips = 0;
	double startTime = 0;

	ChaosCounters() { reset(); }
	void reset();
	// "DiskDelays" and "BitFlips"; nothing without an event.
	void addDetails(BaseTraceEvent* event) const;
};
