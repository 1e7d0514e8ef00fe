// The metric data model by example: exporter names, statsd lines and their check, and gauge points
// in an installed collection.
#include "flow/metrics/MetricCollection.h"

#include "flow/actor/Assert.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"

namespace {

class InstalledCollection {
public:
	InstalledCollection() { MetricCollection::install(&collection); }
	~InstalledCollection() { MetricCollection::install(nullptr); }
	MetricCollection collection;
};

} // namespace

TEST_CASE("/flow/MetricCollection/statsd") {
	ASSERT(parseMetricsExporter("otel") == MetricsDataModel::otel);
	for (const char* bad : {"OTEL", "stats"}) {
		bool rejected = false;
		try {
			parseMetricsExporter(bad);
		} catch (...) {
			Error e = currentError();
			rejected = e.code() == error_code_internal_error;
		}
		ASSERT(rejected);
	}
	ASSERT_EQ(createStatsdMessage("queries", StatsDMetric::COUNTER, "5"), "queries:5|c");
	ASSERT_EQ(createStatsdMessage("lat", StatsDMetric::GAUGE, "0.5", {{"a", "1"}, {"b", "2"}}), "lat:0.5|g|#a:1,#b:2");
	for (const char* good : {"n:1|c", "n:-2.5|g|#a:1"})
		ASSERT(verifyStatsdMessage(good));
	for (const char* bad : {"n:1", "n:1|h", "n:1:2|c", "n:|c", "n:1|c|a:1", "n:1|c|#a|#b"})
		ASSERT(!verifyStatsdMessage(bad));
	for (const char* number : {"-", "12", "-1.5", "1."})
		ASSERT(isNumber(number));
	for (const char* notNumber : {"", ".5", "1.2.3", "1e5"})
		ASSERT(!isNumber(notNumber));
	ASSERT(splitString("a|b|", "|") == std::vector<std::string>({"a", "b", ""}));
	co_return Void();
}

TEST_CASE("/flow/MetricCollection/gauges") {
	InstalledCollection installed;
	const UID id(7, 8);
	addGaugePoint(id, "lat", 1.0);
	ASSERT(installed.collection.gauges.empty());

	ScopedFlowKnob model(&FlowKnobs::METRICS_DATA_MODEL, std::string("otel"));
	addGaugePoint(id, "lat", 1.0);
	addGaugePoint(id, "lat", 2.0, {{"k", "v"}});
	const GaugeRecord& gauge = installed.collection.gauges.at(id);
	ASSERT_EQ(gauge.points.size(), 2u);
	ASSERT(gauge.points[0].attributes == MetricAttributes({{"ip", "0.0.0.0"}, {"port", "0"}}));
	ASSERT(gauge.points[1].attributes == MetricAttributes({{"ip", "0.0.0.0"}, {"port", "0"}, {"k", "v"}}));
	{
		IMetric metric(MetricsDataModel::otel);
		ASSERT(installed.collection.map.count(metric.id));
	}
	ASSERT(installed.collection.map.empty());
	co_return Void();
}
