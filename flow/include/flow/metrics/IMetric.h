// The metric identity of every object that can export values (counters, latency samples): a
// random id and the data model chosen by METRICS_DATA_MODEL, registered in the process's
// MetricCollection while one is installed and the model is not "none".
#pragma once

#include <cstdint>
#include <string>

#include "flow/util/NonCopyable.h"
#include "flow/util/UID.h"

enum class MetricsDataModel : int32_t { statsd = 0, otel = 1, none = 2 };

// "statsd", "otel" or "none" exactly; anything else is an internal assertion failure.
MetricsDataModel parseMetricsExporter(const std::string& text);
// The model METRICS_DATA_MODEL names now.
MetricsDataModel knobMetricsDataModel();

class IMetric : NonCopyable {
public:
	explicit IMetric(MetricsDataModel model);
	virtual ~IMetric();

	const UID id;
	const MetricsDataModel model;
};
