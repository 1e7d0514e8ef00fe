// TraceBatch: very frequent fixed-shape trace lines (a transaction passing a code point, a link
// between two ids, a fault-injection site's decision) kept as finished field lists without a
// trace event each, and written through the trace log by dump. Used on the network thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flow/trace/TraceFieldList.h"

class TraceBatch {
public:
	void addEventLine(const char* name, uint64_t id, const char* location);
	void addAttachLine(const char* name, uint64_t id, uint64_t to);
	void addFaultSite(int activated, int line, const std::string& file);
	// Writes attach lines, then event lines, then fault-site lines; keeps them while the trace
	// log is closed.
	void dump();

private:
	// Writes at once, or (with AUTOMATIC_TRACE_DUMP off) annotates now so the annotations
	// describe the moment of the line.
	void added(TraceFieldList& fields);

	std::vector<TraceFieldList> eventLines;
	std::vector<TraceFieldList> attachLines;
	std::vector<TraceFieldList> faultSiteLines;
};

TraceBatch& processTraceBatch();
