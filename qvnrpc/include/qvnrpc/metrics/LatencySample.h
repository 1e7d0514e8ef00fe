// LatencySample: a named stream of durations kept in a DDSketch; every interval it writes one
// event (Count, Elapsed, Min, Max, Mean, Median, P25, P90, P95, P99, P99.9) kept as the latest
// under "<id>/<name>", and starts a fresh window. Network thread only.
#pragma once

#include <string>

#include "flow/actor/Future.h"
#include "flow/metrics/IMetric.h"
#include "flow/util/Reference.h"
#include "flow/util/UID.h"
#include "qvnrpc/metrics/Counter.h"
#include "qvnrpc/metrics/DDSketch.h"

class LatencySample : public IMetric {
public:
	// The first report comes one interval after construction.
	LatencySample(std::string name, UID id, double interval, double accuracy);

	void addMeasurement(double seconds) { sketch.addSample(seconds); }
	const DDSketch& currentWindow() const { return sketch; }

private:
	friend Future<Void> reportLatencyEvery(LatencySample* self, double interval);
	void reportAndReset();
	// The window's percentiles (and with METRICS_EMIT_DDSKETCH its buckets) to an installed collection.
	void exportWindow(double median, double p90, double p95, double p99, double p999);

	std::string name;
	UID eventId;
	UID gaugeIds[5];
	double windowStart;
	DDSketch sketch;
	Reference<LatestEventKeeper> latestKeeper;
	Future<Void> reporter;
};
