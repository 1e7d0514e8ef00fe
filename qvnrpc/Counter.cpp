// Counter arithmetic, collection reports and the periodic report actor.
#include "qvnrpc/Counter.h"

#include <cctype>
#include <cstdio>

#include "flow/Actor.h"
#include "flow/LatestEventStore.h"

std::string Traceable<const ICounter*>::toString(const ICounter* counter) {
	char text[96];
	if (counter->reportsRate() && counter->reportsRoughness())
		snprintf(text, sizeof(text), "%g %g %lld", counter->rate(), counter->roughness(),
		         static_cast<long long>(counter->value()));
	else
		snprintf(text, sizeof(text), "%lld", static_cast<long long>(counter->value()));
	return text;
}

Counter::Counter(const std::string& name, CounterCollection& collection)
  : counterName(name),
    seriesName(collection.getName() + "." + char(std::toupper(static_cast<unsigned char>(name.at(0)))) +
               name.substr(1)) {
	collection.registerCounter(this);
}

void Counter::resetToZero() {
	beginInterval();
	atReset = 0;
}

double Counter::rate() const {
	double elapsed = now() - resetTime;
	return elapsed > 0 ? sinceReset / elapsed : 0;
}

double Counter::roughness() const {
	double elapsed = lastIncrementTime - roughnessStart;
	if (elapsed == 0) return -1;
	return ((gapSquareSum / elapsed) * sinceReset) / elapsed - 1;
}

void Counter::beginInterval() {
	atReset += sinceReset;
	sinceReset = 0;
	gapSquareSum = 0;
	resetTime = now();
	if (lastIncrementTime == 0) lastIncrementTime = resetTime;
	roughnessStart = lastIncrementTime;
}

LatestEventKeeper::~LatestEventKeeper() {
	clearLatestTraceEvents(latestKey);
}

CounterCollection::~CounterCollection() {
	for (ICounter* counter : releaseList)
		counter->release();
}

void CounterCollection::reportCounters(TraceEvent& event) {
	for (ICounter* counter : counters) {
		event.detail(counter->name().c_str(), static_cast<const ICounter*>(counter));
		counter->beginInterval();
	}
}

Future<Void> traceCountersActor(CounterCollection* self, std::string eventType, UID eventId, double interval,
                                std::string latestKey, std::function<void(TraceEvent&)> extraDetails) {
	co_await delay(0);
	for (ICounter* counter : self->counters)
		counter->beginInterval();
	Reference<LatestEventKeeper> keeper;
	if (!latestKey.empty()) keeper = makeReference<LatestEventKeeper>(latestKey);
	double last = now();
	while (true) {
		{
			TraceEvent event(eventType.c_str(), eventId);
			event.detail("Elapsed", now() - last);
			self->reportCounters(event);
			extraDetails(event);
			if (keeper) event.keepAsLatest(keeper->key());
			last = now();
		}
		co_await delay(interval, TaskPriority(10500));
	}
}

Future<Void> CounterCollection::traceCounters(const std::string& eventType, UID eventId, double interval,
                                              const std::string& latestKey,
                                              std::function<void(TraceEvent&)> extraDetails) {
	return traceCountersActor(this, eventType, eventId, interval, latestKey, std::move(extraDetails));
}
