// The latest-event store and its process-wide instance.
#include "flow/trace/LatestEventStore.h"

#include <mutex>

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceLog.h"

std::string LatestEventStore::currentAddress() {
	return std::string();
}

void LatestEventStore::record(const std::string& trackingKey, const TraceFieldList& fields) {
	trackedByAddress[currentAddress()][trackingKey] = fields;
}

TraceFieldList LatestEventStore::lookup(const std::string& trackingKey) {
	return trackedByAddress[currentAddress()][trackingKey];
}

std::vector<TraceFieldList> LatestEventStore::listForAddress() {
	std::vector<TraceFieldList> lists;
	for (const auto& [key, fields] : trackedByAddress[currentAddress()])
		lists.push_back(fields);
	return lists;
}

std::vector<TraceFieldList> LatestEventStore::listAll() {
	std::vector<TraceFieldList> lists;
	for (const auto& [address, byKey] : trackedByAddress)
		for (const auto& [key, fields] : byKey)
			lists.push_back(fields);
	return lists;
}

void LatestEventStore::clearPrefix(const std::string& prefix) {
	ASSERT(prefix.find_first_not_of('\xff') != std::string::npos);
	auto& byKey = trackedByAddress[currentAddress()];
	auto it = byKey.lower_bound(prefix);
	while (it != byKey.end() && it->first.compare(0, prefix.size(), prefix) == 0)
		it = byKey.erase(it);
}

void LatestEventStore::forgetAddress() {
	trackedByAddress[currentAddress()].clear();
}

void LatestEventStore::recordError(const TraceFieldList& fields) {
	if (TraceEvent::isNetworkThread()) lastErrorByAddress[currentAddress()] = fields;
}

TraceFieldList LatestEventStore::lastError() {
	return lastErrorByAddress[currentAddress()];
}

LatestEventStore& latestEventStore() {
	static LatestEventStore* store = new LatestEventStore();
	return *store;
}

void clearLatestTraceEvents(const std::string& prefix) {
	traceLog().clearLatestEvents(prefix);
}
