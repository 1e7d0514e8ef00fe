// Counter arithmetic, collection reports and the periodic report actor.
#include "qvnrpc/metrics/Counter.h"

#include <cctype>
#include <cstdio>

#include "flow/actor/Actor.h"
#include "flow/trace/LatestEventStore.h"
#include "flow/metrics/MetricCollection.h"
#include "flow/net/NetworkAddress.h"

std::string counterDetailText(bool reportsRateAndRoughness, double rate, double roughness, int64_t value) {
	char text[96];
	if (reportsRateAndRoughness)
		snprintf(text, sizeof(text), "%g %g %lld", rate, roughness, static_cast<long long>(value));
	else
		snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
	return text;
}

std::string Traceable<const ICounter*>::toString(const ICounter* counter) {
	if (counter->reportsRate() && counter->reportsRoughness())
		return counterDetailText(true, counter->rate(), counter->roughness(), counter->value());
	return counterDetailText(false, 0, 0, counter->value());
}

Counter::Counter(const std::string& name, CounterCollection& collection) : counterName(name) {
	std::string seriesName =
	    collection.getName() + "." + char(std::toupper(static_cast<unsigned char>(name.at(0)))) + name.substr(1);
	initInt64Metric(seriesMetric, StringRef(seriesName), StringRef(collection.getId()));
	collection.registerCounter(this);
}

void Counter::resetToZero() {
	beginInterval();
	atReset = 0;
	seriesMetric->set(0);
}

double Counter::rateAt(double t) const {
	double elapsed = t - resetTime;
	return elapsed > 0 ? sinceReset / elapsed : 0;
}

double Counter::roughness() const {
	double elapsed = lastIncrementTime - roughnessStart;
	if (elapsed == 0) return -1;
	return ((gapSquareSum / elapsed) * sinceReset) / elapsed - 1;
}

void Counter::beginIntervalAt(double t) {
	atReset += sinceReset;
	sinceReset = 0;
	gapSquareSum = 0;
	resetTime = t;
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

void CounterCollection::exportCounter(const ICounter& counter) {
	MetricCollection* metrics = activeMetricCollection();
	if (!metrics) return;
	// The process's own address comes from the network once it publishes one; until then the default.
	NetworkAddress address;
	int64_t v = counter.value();
	if (counter.model == MetricsDataModel::otel) {
		NumberPoint point{-1, now(), {}, v, 0};
		auto it = metrics->sums.find(counter.id);
		if (it == metrics->sums.end())
			it = metrics->sums.emplace(counter.id, SumRecord{collectionName + "." + counter.name(), {}}).first;
		it->second.points.push_back(std::move(point));
		NumberPoint& last = it->second.points.back();
		last.attributes = {{"ip", address.ip.toString()}, {"port", std::to_string(address.port)}};
		last.startTime = reportTime;
	}
	if (counter.model == MetricsDataModel::otel || counter.model == MetricsDataModel::statsd)
		metrics->statsdMessages.push_back(
		    createStatsdMessage(counter.name(), StatsDMetric::COUNTER, std::to_string(uint64_t(v))));
}

void CounterCollection::reportCounters(TraceEvent& event) {
	for (ICounter* counter : counters) {
		exportCounter(*counter);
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
