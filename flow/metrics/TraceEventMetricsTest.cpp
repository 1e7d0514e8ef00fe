// Trace events feeding the time-series event metrics, in a child process since the trace log opens
// once: details mirrored per event type, names recorded per severity, and the misuse reports.
#include "flow/metrics/DynamicEventMetric.h"
#include "flow/metrics/EventMetric.h"
#include "flow/trace/TraceEventNameID.h"

#include <string>

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/trace/TraceLog.h"
#include "flow/trace/TraceSetup.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace {

template <class M = DynamicEventMetric>
M& eventMetric(TDMetricCollection& collection, const char* name) {
	auto found = collection.metricMap.find(MetricNameRef("Event"_sr, StringRef(std::string_view(name)), ""_sr));
	UNSTOPPABLE_ASSERT(found != collection.metricMap.end());
	return dynamic_cast<M&>(*found->second);
}

template <class T>
T fieldValue(DynamicEventMetric& metric, const std::string& name) {
	auto* field = DynamicFieldBase::castTo<T>(metric.fieldsByName().at(name).get(), metric.eventName());
	UNSTOPPABLE_ASSERT(field != nullptr);
	return field->value;
}

} // namespace

TEST_CASE("/flow/TraceLog/eventMetrics") {
	ScratchDirectory dir;
	ChildOutcome outcome = runInChildProcess([&] {
		traceLog().discardBufferedRecords();
		BaseTraceEvent::markNetworkThread();
		TDMetricCollection collection;
		TDMetricCollection::install(&collection);
		startTraceLogging(Optional<NetworkAddress>(), 10 << 20, 100 << 20, dir.path(), "", "", "", "", true);
		TraceEventCapture capture;

		TraceEvent("MetricFoo", UID(1, 2)).detail("X", 5).detail("Rate", 0.5).detail("Name", "ab");
		DynamicEventMetric& foo = eventMetric(collection, "TraceEvent.MetricFoo");
		TraceEventNameID& info = eventMetric<EventMetric<TraceEventNameID>>(collection, "TraceEvents.SevInfo");
		bool mirrored = fieldValue<int64_t>(foo, "X") == 5 && fieldValue<double>(foo, "Rate") == 0.5 &&
		                fieldValue<Standalone<StringRef>>(foo, "Name") == "ab"_sr && info.name == "MetricFoo"_sr &&
		                info.id == StringRef(UID(1, 2).toString());

		// A severity without a name metric still feeds its per-type metric.
		TraceEvent(Severity(15), "MetricBar").detail("Y", 1);
		bool unnamed = fieldValue<int64_t>(eventMetric(collection, "TraceEvent.MetricBar"), "Y") == 1 &&
		               info.name == "MetricFoo"_sr;

		TraceEvent("MetricFoo").detail("X", "text").detail("X", "again");
		bool reported = capture.eventsOfType("DuplicateTraceProperty").size() == 1 &&
		                capture.eventsOfType("ScopeEventFieldTypeMismatch").size() == 1 &&
		                fieldValue<int64_t>(foo, "X") == 0;
		_exit(!mirrored ? 2 : !unnamed ? 3 : !reported ? 4 : 0);
	});
	ASSERT(outcome.exited);
	ASSERT_EQ(outcome.exitCode, 0);
	co_return Void();
}
