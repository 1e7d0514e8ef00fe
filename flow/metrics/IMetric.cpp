// Metric identities and their registration in the installed collection.
#include "flow/metrics/IMetric.h"

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/metrics/MetricCollection.h"
#include "flow/trace/Trace.h"

MetricsDataModel parseMetricsExporter(const std::string& text) {
	if (text == "statsd") return MetricsDataModel::statsd;
	if (text == "otel") return MetricsDataModel::otel;
	if (text == "none") return MetricsDataModel::none;
	ASSERT(false);
	return MetricsDataModel::none;
}

MetricsDataModel knobMetricsDataModel() {
	return parseMetricsExporter(FLOW_KNOBS->METRICS_DATA_MODEL);
}

IMetric::IMetric(MetricsDataModel model) : id(deterministicRandom()->randomUID()), model(model) {
	MetricCollection* metrics = activeMetricCollection();
	if (!metrics) return;
	if (metrics->map.count(id)) {
		TraceEvent(SevError, "MetricCollection_NameCollision").detail("NameConflict", id.toString());
		ASSERT(metrics->map.count(id) > 0);
	}
	metrics->map[id] = this;
}

IMetric::~IMetric() {
	if (MetricCollection* metrics = activeMetricCollection()) metrics->map.erase(id);
}
