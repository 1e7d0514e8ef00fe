// Run-time-field event metrics: fields set by name, the duplicate and type-mismatch reports, and
// logging into levels with the time field and flushing with the latest-value marker.
#include "flow/metrics/DynamicEventMetric.h"

#include <string>
#include <vector>

#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

MetricKeyRef metricKey(const DynamicEventMetric& metric) {
	MetricKeyRef key;
	key.prefix = "m"_sr;
	key.name = metric.name();
	return key;
}

int64_t intValue(const DynamicEventMetric& metric, const std::string& name) {
	auto* field = DynamicFieldBase::castTo<int64_t>(metric.fieldsByName().at(name).get(), metric.eventName());
	return field ? field->value : -1;
}

} // namespace

TEST_CASE("/flow/TDMetric/DynamicEventMetric/fields") {
	TraceEventCapture capture;
	DynamicEventMetric event(MetricNameRef("Event"_sr, ""_sr, ""_sr));
	event.setField("X"_sr, int64_t(1));
	event.setField("X"_sr, int64_t(2));
	ASSERT_EQ(intValue(event, "X"), 2);
	auto duplicates = capture.eventsOfType("DuplicateTraceProperty");
	ASSERT_EQ(duplicates.size(), 1u);
	ASSERT_EQ(TraceEventCapture::field(duplicates[0], "Property"), "X");

	// A later event of the type sends X as a string: the held Int64 field is logged as 0.
	DynamicEventMetric perType(MetricNameRef("Event"_sr, "TraceEvent.Foo"_sr, ""_sr));
	perType.copyFieldsAndLog(event, 5);
	ASSERT_EQ(intValue(perType, "X"), 2);
	DynamicEventMetric second(MetricNameRef("Event"_sr, ""_sr, ""_sr));
	second.setField("X"_sr, "text");
	perType.copyFieldsAndLog(second, 6);
	ASSERT_EQ(intValue(perType, "X"), 0);
	auto mismatches = capture.eventsOfType("ScopeEventFieldTypeMismatch");
	ASSERT_EQ(mismatches.size(), 1u);
	const char* expected[][2] = {
	    {"EventType", "TraceEvent.Foo"}, {"FieldName", "X"}, {"OldType", "String"}, {"NewType", "Int64"}};
	for (auto& [name, value] : expected)
		ASSERT_EQ(TraceEventCapture::field(mismatches[0], name), value);
	co_return Void();
}

TEST_CASE("/flow/TDMetric/DynamicEventMetric/log") {
	ScopedFlowKnob<int64_t> oneLevel(&FlowKnobs::MAX_METRIC_LEVEL, 1);
	auto metric = makeReference<DynamicEventMetric>(MetricNameRef("Event"_sr, "TraceEvent.Foo"_sr, ""_sr));
	metric->setField("D"_sr, 1.0);
	ASSERT_EQ(metric->log(7), 0u);
	metric->setEnabled(true);
	metric->setField("D"_sr, 2.5);
	ASSERT_EQ(metric->log(7), 7u);
	metric->setField("S"_sr, "ab");
	ASSERT_EQ(metric->log(9), 9u);

	std::vector<std::string> keys;
	MetricKeyRef key = metricKey(*metric);
	metric->registerFields(key, keys);
	ASSERT_EQ(keys.size(), 3u);
	MetricKeyRef dKey = key;
	dKey.fieldName = "D"_sr;
	dKey.fieldType = "Double"_sr;
	ASSERT_EQ(keys[1], dKey.packFieldRegKey());

	metric->rollMetric(10);
	MetricBatch batch;
	metric->flushData(key, 10, batch);
	ASSERT_EQ(batch.callbacks.size(), 3u);
	ASSERT_EQ(batch.updates.size(), 1u);
	ASSERT_EQ(batch.updates[0].first, key.packLatestKey());
	MetricBatch again;
	metric->flushData(key, 10, again);
	ASSERT(again.updates.empty());
	co_return Void();
}
