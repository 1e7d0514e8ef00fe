// LatestEventStore: the latest written event under each tracking key, and the latest error event,
// per process address, so that the current state of tracked objects can be read back and written
// again at the head of each new trace file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "flow/trace/TraceFieldList.h"

class LatestEventStore {
public:
	void record(const std::string& trackingKey, const TraceFieldList& fields);
	// An empty list for a key never recorded.
	TraceFieldList lookup(const std::string& trackingKey);
	std::vector<TraceFieldList> listForAddress();
	// Every address's lists, in address then key order.
	std::vector<TraceFieldList> listAll();
	// Forgets every key of the current address that starts with the prefix (not empty).
	void clearPrefix(const std::string& prefix);
	void forgetAddress();
	// Kept only for events logged on the network thread.
	void recordError(const TraceFieldList& fields);
	TraceFieldList lastError();

private:
	// Under simulation many processes share this one; until the network reports addresses every
	// event belongs to the empty address.
	static std::string currentAddress();

	std::map<std::string, std::map<std::string, TraceFieldList>> trackedByAddress;
	std::map<std::string, TraceFieldList> lastErrorByAddress;
};

// The process's store. It has no lock of its own: the trace log calls it under its mutex.
LatestEventStore& latestEventStore();

void clearLatestTraceEvents(const std::string& prefix);
