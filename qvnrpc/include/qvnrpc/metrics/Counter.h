// Counters: Counter (increments with rate and roughness over a report interval), SpecialCounter
// (a value computed on demand) and CounterCollection, whose traceCounters actor writes one trace
// event per interval with one detail per counter. Network thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/metrics/ContinuousMetric.h"
#include "flow/memory/FastAlloc.h"
#include "flow/metrics/IMetric.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Reference.h"
#include "flow/trace/Trace.h"
#include "flow/util/UID.h"

class CounterCollection;

// Every counter is a metric (and so not copyable): its value is exported to an installed
// MetricCollection at each report.
class ICounter : public IMetric {
public:
	ICounter() : IMetric(knobMetricsDataModel()) {}
	virtual const std::string& name() const = 0;
	virtual int64_t value() const = 0;
	virtual bool reportsRate() const = 0;
	virtual double rate() const = 0;
	virtual bool reportsRoughness() const = 0;
	virtual double roughness() const = 0;
	// Closes the current interval and starts a new one.
	virtual void beginInterval() = 0;
	// Called by the collection's destruction for counters registered for release.
	virtual void release() {}
};

// "%g %g %lld" (rate, roughness, value) when both are reported, else "%lld" (value).
std::string counterDetailText(bool reportsRateAndRoughness, double rate, double roughness, int64_t value);

template <>
struct Traceable<const ICounter*> {
	static constexpr bool value = true;
	static std::string toString(const ICounter* counter);
};
template <>
struct Traceable<ICounter*> : Traceable<const ICounter*> {};

class Counter final : public ICounter {
public:
	// name must not be empty; registers with the collection, which must outlive it.
	Counter(const std::string& name, CounterCollection& collection);

	// Zero costs one comparison; any other delta counts one increment at now().
	void operator+=(int64_t delta) {
		if (delta != 0) addAt(delta, now());
	}
	// The same at loop time t.
	void addAt(int64_t delta, double t) {
		if (delta == 0) return;
		double gap = t - lastIncrementTime;
		lastIncrementTime = t;
		sinceReset += delta;
		gapSquareSum += gap * gap;
		seriesMetric->add(delta);
	}
	void operator++() { *this += 1; }
	void resetToZero();

	const std::string& name() const override { return counterName; }
	int64_t value() const override { return atReset + sinceReset; }
	// The increments since the current interval began.
	int64_t getIntervalDelta() const { return sinceReset; }
	bool reportsRate() const override { return true; }
	double rate() const override { return rateAt(now()); }
	// Change per second from the interval's start to loop time t.
	double rateAt(double t) const;
	bool reportsRoughness() const override { return true; }
	// Variance over mean of the gaps between increments; -1 when nothing happened.
	double roughness() const override;
	void beginInterval() override { beginIntervalAt(now()); }
	void beginIntervalAt(double t);

	// The time-series metric of the value, named "<collection>.<Name>" (first letter upper-cased)
	// with the collection's id.
	const ContinuousMetric<int64_t>& valueMetric() const { return *seriesMetric; }

private:
	std::string counterName;
	double resetTime = 0;
	double lastIncrementTime = 0;
	double roughnessStart = 0;
	// Not beside lastIncrementTime: the two stores of an increment would be merged into one wide
	// store, which the next increment's narrow loads cannot be forwarded from.
	double gapSquareSum = 0;
	int64_t sinceReset = 0;
	int64_t atReset = 0;
	Reference<ContinuousMetric<int64_t>> seriesMetric;
};

// A counter whose value comes from its source; owned by its collection.
template <class F>
class SpecialCounter final : public ICounter, public FastAllocated<SpecialCounter<F>> {
public:
	SpecialCounter(CounterCollection& collection, const std::string& name, F&& source);

	const std::string& name() const override { return counterName; }
	int64_t value() const override { return int64_t(source()); }
	bool reportsRate() const override { return false; }
	double rate() const override { UNREACHABLE(); }
	bool reportsRoughness() const override { return false; }
	double roughness() const override { UNREACHABLE(); }
	void beginInterval() override {}
	void release() override { delete this; }

private:
	std::string counterName;
	F source;
};

template <class F>
void specialCounter(CounterCollection& collection, const std::string& name, F&& source) {
	new SpecialCounter<F>(collection, name, std::forward<F>(source));
}

// Clears the latest events kept under its key when its last reference goes.
class LatestEventKeeper : public ThreadUnsafeReferenceCounted<LatestEventKeeper>, NonCopyable {
public:
	explicit LatestEventKeeper(std::string latestKey) : latestKey(std::move(latestKey)) {}
	~LatestEventKeeper();
	const std::string& key() const { return latestKey; }

private:
	std::string latestKey;
};

class CounterCollection : NonCopyable {
public:
	CounterCollection(std::string name, std::string id = std::string())
	    : collectionName(std::move(name)), collectionId(std::move(id)) {}
	~CounterCollection();

	void registerCounter(ICounter* counter) { counters.push_back(counter); }
	void releaseOnDestruction(ICounter* counter) { releaseList.push_back(counter); }
	const std::string& getName() const { return collectionName; }
	const std::string& getId() const { return collectionId; }

	// One detail per counter in registration order; each counter then begins a new interval.
	void reportCounters(TraceEvent& event);

	// Reports after delay(0) and then every interval; never ready. The collection must outlive it.
	Future<Void> traceCounters(
	    const std::string& eventType, UID eventId, double interval, const std::string& latestKey = std::string(),
	    std::function<void(TraceEvent&)> extraDetails = [](TraceEvent&) {});

private:
	friend Future<Void> traceCountersActor(CounterCollection* self, std::string eventType, UID eventId, double interval,
	                                       std::string latestKey, std::function<void(TraceEvent&)> extraDetails);

	// Hands the counter's value to the installed collection as its data model asks.
	void exportCounter(const ICounter& counter);

	std::string collectionName;
	std::string collectionId;
	double reportTime = 0;
	std::vector<ICounter*> counters;
	std::vector<ICounter*> releaseList;
};

template <class F>
SpecialCounter<F>::SpecialCounter(CounterCollection& collection, const std::string& name, F&& source)
    : counterName(name), source(std::forward<F>(source)) {
	collection.registerCounter(this);
	collection.releaseOnDestruction(this);
}
