// The trace batch's line layouts and its dump through the trace log.
#include "flow/trace/TraceBatch.h"

#include <cinttypes>
#include <cstdio>

#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceClock.h"
#include "flow/trace/TraceLog.h"

namespace {

bool isSimulated() {
	return g_network && g_network->isSimulated();
}

bool batchDisabled() {
	return FLOW_KNOBS->MIN_TRACE_SEVERITY > 10;
}

std::string formatted(const char* format, auto... args) {
	char text[64];
	std::snprintf(text, sizeof(text), format, args...);
	return text;
}

// Severity, Time, [MonotonicTime,] DateTime: the head every batch line shares.
TraceFieldList lineHead(double time, const double* monotonic) {
	TraceFieldList fields;
	fields.append("Severity", "10");
	fields.append("Time", formatted("%.6f", time));
	if (monotonic) fields.append("MonotonicTime", formatted("%.6f", *monotonic));
	if (FLOW_KNOBS->TRACE_DATETIME_ENABLED) fields.append("DateTime", formatTraceDateTime(time));
	return fields;
}

std::string hexId(uint64_t id) {
	return formatted("%016" PRIx64, id);
}

} // namespace

void TraceBatch::added(TraceFieldList& fields) {
	if (isSimulated() || FLOW_KNOBS->AUTOMATIC_TRACE_DUMP)
		dump();
	else
		traceLog().addProcessFields(fields);
}

void TraceBatch::addEventLine(const char* name, uint64_t id, const char* location) {
	if (batchDisabled()) return;
	double monotonic = monotonicTraceTime();
	TraceFieldList fields = lineHead(getTraceTime(), &monotonic);
	fields.append("Type", name);
	fields.append("ID", hexId(id));
	fields.append("Location", location);
	eventLines.push_back(std::move(fields));
	added(eventLines.back());
}

void TraceBatch::addAttachLine(const char* name, uint64_t id, uint64_t to) {
	if (batchDisabled()) return;
	TraceFieldList fields = lineHead(getTraceTime(), nullptr);
	fields.append("Type", name);
	fields.append("ID", hexId(id));
	fields.append("To", hexId(to));
	attachLines.push_back(std::move(fields));
	added(attachLines.back());
}

void TraceBatch::addFaultSite(int activated, int line, const std::string& file) {
	if (batchDisabled()) return;
	TraceFieldList fields = lineHead(g_network ? getTraceTime() : 0.0, nullptr);
	fields.append("Type", "BuggifySection");
	fields.append("Activated", std::to_string(activated));
	fields.append("File", file);
	fields.append("Line", std::to_string(line));
	faultSiteLines.push_back(std::move(fields));
	if (g_network) added(faultSiteLines.back());
}

void TraceBatch::dump() {
	if (!traceLog().isOpen() || batchDisabled()) return;
	for (auto* lines : {&attachLines, &eventLines, &faultSiteLines}) {
		for (const TraceFieldList& fields : *lines)
			traceLog().appendRecord(fields, std::string(), false);
		lines->clear();
	}
	runOnNetworkThread([] { traceLog().flush(); });
}

TraceBatch& processTraceBatch() {
	static TraceBatch* batch = new TraceBatch();
	return *batch;
}
