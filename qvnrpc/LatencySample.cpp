// Latency windows and their periodic report.
#include "qvnrpc/LatencySample.h"

#include "flow/Actor.h"
#include "flow/Network.h"
#include "flow/Trace.h"

Future<Void> reportLatencyEvery(LatencySample* self, double interval) {
	while (true) {
		co_await delay(interval);
		self->reportAndReset();
	}
}

LatencySample::LatencySample(std::string name, UID id, double interval, double accuracy)
  : name(std::move(name)), id(id), windowStart(now()), sketch(accuracy),
    latestKeeper(makeReference<LatestEventKeeper>(id.toString() + "/" + this->name)),
    reporter(reportLatencyEvery(this, interval)) {}

void LatencySample::reportAndReset() {
	double p25 = sketch.quantile(0.25), median = sketch.quantile(0.5), p90 = sketch.quantile(0.9),
	       p95 = sketch.quantile(0.95), p99 = sketch.quantile(0.99), p999 = sketch.quantile(0.999);
	TraceEvent(name.c_str(), id)
	    .detail("Count", sketch.getPopulationSize())
	    .detail("Elapsed", now() - windowStart)
	    .detail("Min", sketch.min())
	    .detail("Max", sketch.max())
	    .detail("Mean", sketch.average())
	    .detail("Median", median)
	    .detail("P25", p25)
	    .detail("P90", p90)
	    .detail("P95", p95)
	    .detail("P99", p99)
	    .detail("P99.9", p999)
	    .keepAsLatest(latestKeeper->key());
	sketch.resetAll();
	windowStart = now();
}
