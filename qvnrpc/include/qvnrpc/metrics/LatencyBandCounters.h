// LatencyBandCounters: one counter per latency threshold ("Band%f", the top one "Bandinf"), each
// counting the measurements below it and at or above the next lower threshold, plus "Filtered";
// reported through traceCounters once the first threshold exists. Network thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "flow/actor/Future.h"
#include "flow/util/NonCopyable.h"
#include "flow/trace/Trace.h"
#include "flow/util/UID.h"
#include "qvnrpc/metrics/Counter.h"

class LatencyBandCounters : NonCopyable {
public:
	LatencyBandCounters(
	    std::string name, UID id, double reportInterval,
	    std::function<void(TraceEvent&)> extraDetails = [](TraceEvent&) {});
	~LatencyBandCounters() { dropAll(); }

	// Thresholds that are not positive (or NaN), and repeats, are ignored.
	void addBandLimit(double threshold);
	// A measurement equal to a threshold counts in the band above it. A measurement must be a number.
	void record(double measurement, int count = 1, bool filtered = false);
	// Back to no bands, no collection and no reports.
	void dropAll();

private:
	void addBand(double threshold);

	std::map<double, std::unique_ptr<Counter>> bands;
	std::unique_ptr<Counter> filteredCount;
	std::function<void(TraceEvent&)> extraDetails;
	std::string name;
	UID id;
	double reportInterval;
	std::unique_ptr<CounterCollection> cc;
	Future<Void> reporter;
};
