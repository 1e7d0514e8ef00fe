// Latency bands: threshold lookup and the collection's life.
#include "qvnrpc/metrics/LatencyBandCounters.h"

#include <cmath>
#include <limits>

#include "flow/actor/Assert.h"

LatencyBandCounters::LatencyBandCounters(std::string name, UID id, double reportInterval,
                                         std::function<void(TraceEvent&)> extraDetails)
    : extraDetails(std::move(extraDetails)), name(std::move(name)), id(id), reportInterval(reportInterval) {}

void LatencyBandCounters::addBandLimit(double threshold) {
	if (!(threshold > 0) || bands.count(threshold)) return;
	if (bands.empty()) {
		ASSERT(!cc && !filteredCount);
		cc = std::make_unique<CounterCollection>(name, id.toString());
		reporter = cc->traceCounters(name, id, reportInterval, id.toString() + "/" + name, extraDetails);
		filteredCount = std::make_unique<Counter>("Filtered", *cc);
		addBand(std::numeric_limits<double>::infinity());
	}
	addBand(threshold);
}

void LatencyBandCounters::addBand(double threshold) {
	if (bands.count(threshold)) return;
	char counterName[64];
	snprintf(counterName, sizeof(counterName), "Band%f", threshold);
	bands[threshold] = std::make_unique<Counter>(counterName, *cc);
}

void LatencyBandCounters::record(double measurement, int count, bool filtered) {
	if (filtered && filteredCount) {
		*filteredCount += count;
		return;
	}
	if (bands.empty()) return;
	auto itr = bands.upper_bound(measurement);
	UNSTOPPABLE_ASSERT(itr != bands.end());
	*itr->second += count;
}

void LatencyBandCounters::dropAll() {
	reporter = Future<Void>(Void());
	bands.clear();
	filteredCount.reset();
	cc.reset();
}
