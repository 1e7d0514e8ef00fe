// Disk fault injection records kept in the network's globals: the delay injector (stalls and
// throttling) and the bit-flip settings (the share of writes to corrupt), beside the network's
// chaos counters (what was injected). The chaos file reads them around every operation; an absent
// record injects and counts nothing. Network thread only.
#pragma once

#include "flow/net/ChaosCounters.h"

struct DiskDelayInjector {
	double stallInterval = 0; // period of the stall pattern; 0: no stalls
	double stallPeriod = 0;
	double stallUntil = 0;
	double stallLength = 0; // the stall at the start of each interval, drawn when armed
	double throttlePeriod = 0;
	double throttleUntil = 0;

	// Global GlobalDiskFailureInjector, created zeroed on first use.
	static DiskDelayInjector* instance();
	// Arms stalls and throttling; a later call never shortens a window already set.
	void setDiskFailure(double interval, double stallFor, double throttleFor);
	// The seconds one file operation issued now must wait.
	double diskDelay() const { return stallDelay() + throttleDelay(); }
	double stallDelay() const;
	// 1 or 2 ms, drawn anew each call, while the throttle window lasts.
	double throttleDelay() const;
};

struct BitFlipSettings {
	double flipPercent = 0; // 0 to 100

	// Global GlobalBitFlipper, created zeroed on first use.
	static BitFlipSettings* instance();
};
