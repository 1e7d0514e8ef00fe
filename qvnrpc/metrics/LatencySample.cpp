// Latency windows and their periodic report.
#include "qvnrpc/metrics/LatencySample.h"

#include <cstdio>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/metrics/MetricCollection.h"
#include "flow/net/NetworkAddress.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

Future<Void> reportLatencyEvery(LatencySample* self, double interval) {
	while (true) {
		co_await delay(interval);
		self->reportAndReset();
	}
}

LatencySample::LatencySample(std::string name, UID id, double interval, double accuracy)
    : IMetric(knobMetricsDataModel()),
      name(std::move(name)),
      eventId(id),
      windowStart(now()),
      sketch(accuracy),
      latestKeeper(makeReference<LatestEventKeeper>(id.toString() + "/" + this->name)),
      reporter(reportLatencyEvery(this, interval)) {
	for (UID& gaugeId : gaugeIds)
		gaugeId = deterministicRandom()->randomUID();
}

void LatencySample::reportAndReset() {
	double p25 = sketch.quantile(0.25), median = sketch.quantile(0.5), p90 = sketch.quantile(0.9),
	       p95 = sketch.quantile(0.95), p99 = sketch.quantile(0.99), p999 = sketch.quantile(0.999);
	TraceEvent(name.c_str(), eventId)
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
	exportWindow(median, p90, p95, p99, p999);
	sketch.resetAll();
	windowStart = now();
}

void LatencySample::exportWindow(double median, double p90, double p95, double p99, double p999) {
	MetricCollection* metrics = activeMetricCollection();
	if (!metrics) return;
	// The process's own address comes from the network once it publishes one; until then the default.
	NetworkAddress address;
	const std::pair<const char*, double> percentiles[] = {
	    {"p50", median}, {"p90", p90}, {"p95", p95}, {"p99", p99}, {"p99_9", p999}};
	if (model == MetricsDataModel::otel) {
		if (FLOW_KNOBS->METRICS_EMIT_DDSKETCH) {
			const std::vector<uint32_t>& buckets = sketch.bucketCounts();
			HistogramPoint point{sketch.errorGuarantee(),
			                     {},
			                     0,
			                     buckets,
			                     now(),
			                     buckets.size(),
			                     sketch.sum(),
			                     sketch.min(),
			                     sketch.max(),
			                     0};
			auto it = metrics->histograms.find(id);
			if (it == metrics->histograms.end()) it = metrics->histograms.emplace(id, HistogramRecord{name, {}}).first;
			it->second.points.push_back(std::move(point));
			HistogramPoint& last = it->second.points.back();
			last.attributes = {{"ip", address.ip.toString()}, {"port", std::to_string(address.port)}};
			last.startTime = windowStart;
		}
		for (int i = 0; i < 5; ++i)
			addGaugePoint(gaugeIds[i], name + percentiles[i].first, percentiles[i].second);
	}
	if (model == MetricsDataModel::otel || model == MetricsDataModel::statsd) {
		// statsd names the last percentile "p99.9".
		for (int i = 0; i < 5; ++i) {
			char value[64];
			snprintf(value, sizeof(value), "%f", percentiles[i].second);
			std::string suffix = i == 4 ? "p99.9" : percentiles[i].first;
			metrics->statsdMessages.push_back(createStatsdMessage(name + suffix, StatsDMetric::GAUGE, value));
		}
	}
}
