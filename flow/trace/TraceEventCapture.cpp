// The registry of live trace captures, and delivery of written events to them.
#include "flow/trace/TraceEventCapture.h"

#include <algorithm>

namespace {

std::mutex registryMutex;
std::vector<TraceEventCapture*>& liveCaptures() {
	static std::vector<TraceEventCapture*> captures;
	return captures;
}

} // namespace

TraceEventCapture::TraceEventCapture() {
	std::lock_guard lock(registryMutex);
	liveCaptures().push_back(this);
}

TraceEventCapture::~TraceEventCapture() {
	std::lock_guard lock(registryMutex);
	auto& captures = liveCaptures();
	captures.erase(std::find(captures.begin(), captures.end(), this));
}

std::vector<TraceFieldList> TraceEventCapture::events() const {
	std::lock_guard lock(mutex);
	return captured;
}

std::vector<TraceFieldList> TraceEventCapture::eventsOfType(const std::string& type) const {
	std::vector<TraceFieldList> matching;
	std::lock_guard lock(mutex);
	for (const auto& event : captured) {
		std::string eventType;
		if (event.findValue("Type", eventType) && eventType == type) matching.push_back(event);
	}
	return matching;
}

std::string TraceEventCapture::field(const TraceFieldList& event, const char* name) {
	std::string value;
	return event.findValue(name, value) ? value : "<missing>";
}

void deliverToTraceEventCaptures(const TraceFieldList& fields) {
	std::lock_guard lock(registryMutex);
	for (TraceEventCapture* capture : liveCaptures()) {
		std::lock_guard captureLock(capture->mutex);
		capture->captured.push_back(fields);
	}
}
