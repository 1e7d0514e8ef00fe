// TraceEventCapture: collects every trace event written on any thread while it is alive, so that
// tests can check what was traced. Captures may nest; each sees every event.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "flow/util/NonCopyable.h"
#include "flow/trace/TraceFieldList.h"

class TraceEventCapture : NonCopyable {
public:
	TraceEventCapture();
	~TraceEventCapture();

	std::vector<TraceFieldList> events() const;
	std::vector<TraceFieldList> eventsOfType(const std::string& type) const;

	// The value of a field of a captured event, or "<missing>".
	static std::string field(const TraceFieldList& event, const char* name);

private:
	friend void deliverToTraceEventCaptures(const TraceFieldList& fields);

	mutable std::mutex mutex;
	std::vector<TraceFieldList> captured;
};

// Hands a written event to every live capture; called by the trace log for each event.
void deliverToTraceEventCaptures(const TraceFieldList& fields);
