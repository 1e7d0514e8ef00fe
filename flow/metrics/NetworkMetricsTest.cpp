// The network's metric handles: they count before they have names, keep their values when
// startMetrics names them, and are then found in the collection by their "Net2." names.
#include "flow/metrics/NetworkMetrics.h"

#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/NetworkMetrics/startMetrics") {
	TDMetricCollection collection;
	TDMetricCollection::install(&collection);
	{
		NetworkMetrics metrics;
		++metrics.countReads;
		metrics.bytesReceived += 10;
		metrics.countReactTime += 0.5;
		metrics.awake = false;
		ASSERT(collection.metricMap.empty());

		metrics.startMetrics();
		ASSERT_EQ(metrics.countReads, 1);
		ASSERT_EQ(metrics.bytesReceived, 10);
		ASSERT(!metrics.awake);
		const struct {
			const char* type;
			const char* name;
		} named[] = {{"Int64", "Net2.CountReads"}, {"Double", "Net2.CountReactTime"}, {"Bool", "Net2.Awake"}};
		for (auto& [type, name] : named)
			ASSERT(collection.metricMap.count(
			    MetricNameRef(StringRef(std::string_view(type)), StringRef(std::string_view(name)), StringRef())));
		// Never named, never published.
		ASSERT_EQ(collection.metricMap.size(), 22u);
		metrics.bytesReceived += 5;
		ASSERT_EQ(metrics.bytesReceived.series().getValue(), 15);
	}
	TDMetricCollection::install(nullptr);
	co_return Void();
}
