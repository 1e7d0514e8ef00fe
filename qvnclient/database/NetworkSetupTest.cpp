// The busyness measurement by example: busy fraction, burstiness of the longest stretch, a
// stretch still running at the measurement, and thresholds that switch burstiness off.
#include "qvnclient/database/NetworkSetup.h"

#include <cmath>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/database/NetworkSetup/busyness") {
	struct Case {
		double busyTime, longest;
		bool active;
		double stretchStart, countedUntil; // of a running stretch, at now = 10
		double start, saturated;
		double expected;
	};
	const std::vector<Case> cases = {
		{ 0, 0, false, 0, 0, 0.1, 0.5, 0 },            // idle interval
		{ 0.3, 0.3, false, 0, 0, 0.1, 0.5, 0.5 },      // 0.3 s stretch: burstiness 0.5 beats 0.3
		{ 0.6, 0.6, false, 0, 0, 0.1, 0.5, 1 },        // 0.6 s stretch saturates
		{ 0.05, 0.05, false, 0, 0, 0.1, 0.5, 0.05 },   // below the start threshold: the fraction
		{ 0, 0, true, 8.5, 9, 0.1, 0.5, 1 },           // running since before the interval
		{ 0.3, 0.3, false, 0, 0, -1, 0.5, 0.3 },       // negative start: fraction alone
		{ 0.3, 0.3, false, 0, 0, 0.4, 0.2, 0.3 },      // saturated below start: fraction alone
		{ 0.2, 0.2 + 1e-6, false, 0, 0, 0.2, 0.2, 1 }, // equal thresholds divide by 1e-6
		{ 2.0, 0, false, 0, 0, 0.1, 0.5, 1 },          // busy time capped by elapsed
	};
	for (const Case& c : cases) {
		PriorityTracker tracker;
		tracker.duration = c.busyTime;
		tracker.maxDuration = c.longest;
		tracker.active = c.active;
		tracker.activeStart = c.stretchStart;
		tracker.windowStart = c.countedUntil;
		double got = measureBusyness(tracker, 10, 1, c.start, c.saturated);
		ASSERT(std::fabs(got - c.expected) < 1e-9);
		ASSERT(tracker.duration == 0 && tracker.maxDuration == 0);
		if (c.active) ASSERT(tracker.windowStart == 10);
	}
	co_return Void();
}
