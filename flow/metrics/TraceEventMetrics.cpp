// Trace events as time-series metrics: each event's details mirrored as typed fields, logged into
// the metric of its type ("TraceEvent.<type>"), and its type and id into the name metric of its
// severity. Network thread only, and only once the trace log was started with metrics on.
#include "flow/metrics/DynamicEventMetric.h"
#include "flow/metrics/EventMetric.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventNameID.h"
#include "flow/trace/TraceLog.h"

namespace {

// Name metrics by severity, in the trace log's table order.
constexpr std::pair<Severity, const char*> eventNameMetricTable[] = {
    {SevError, "TraceEvents.SevError"}, {SevWarnAlways, "TraceEvents.SevWarnAlways"}, {SevWarn, "TraceEvents.SevWarn"},
    {SevInfo, "TraceEvents.SevInfo"},   {SevDebug, "TraceEvents.SevDebug"},
};

} // namespace

void EventMetricRelease::operator()(DynamicEventMetric* metric) const {
	metric->releaseReference();
}

bool BaseTraceEvent::recordsEventMetrics() {
	return isNetworkThread() && traceLog().logTraceEventMetrics && traceLog().isOpen();
}

DynamicEventMetric* BaseTraceEvent::newEventMetric() {
	return new DynamicEventMetric(MetricNameRef("Event"_sr, StringRef(), StringRef()));
}

void BaseTraceEvent::setMetricField(const char* name, int64_t value) {
	eventMetric->setField(StringRef(std::string_view(name)), value);
}

void BaseTraceEvent::setMetricField(const char* name, double value) {
	eventMetric->setField(StringRef(std::string_view(name)), value);
}

void BaseTraceEvent::setMetricField(const char* name, const std::string& value) {
	eventMetric->setField(StringRef(std::string_view(name)), Standalone<StringRef>(StringRef(value)));
}

void BaseTraceEvent::recordEventMetrics() {
	std::string name = std::string("TraceEvent.") + type;
	Reference<DynamicEventMetric> perType = DynamicEventMetric::getOrCreate(StringRef(name), StringRef(), true);
	uint64_t time = perType->copyFieldsAndLog(*eventMetric, 0);
	traceLog().recordEventName(severity, type, id, time);
}

void TraceLog::startEventNameMetrics() {
	for (auto& [severity, name] : eventNameMetricTable)
		eventNameMetrics[severity] =
		    EventMetric<TraceEventNameID>::getOrCreate(StringRef(std::string_view(name)), StringRef(), true);
}

void TraceLog::recordEventName(int severity, const char* type, UID id, uint64_t time) {
	ASSERT(BaseTraceEvent::isNetworkThread() && logTraceEventMetrics);
	auto found = eventNameMetrics.find(severity);
	if (found == eventNameMetrics.end()) return;
	TraceEventNameID& record = *found->second;
	record.name = Standalone<StringRef>(StringRef(std::string_view(type)));
	record.id = Standalone<StringRef>(StringRef(id.toString()));
	found->second->log(time);
}
