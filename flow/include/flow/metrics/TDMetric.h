// Time-series metrics: the key layout of metric data (MetricKeyRef, tuple-encoded), the base of
// every time-series metric (BaseMetric), and the process-wide TDMetricCollection with its byte
// accounting that rolls every metric to new blocks and its back-pressure rule that decides which
// resolution levels may still log. Absent unless a process installs a collection; network thread
// only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/actor/AsyncVar.h"
#include "flow/util/Reference.h"
#include "flow/memory/StringRef.h"

struct MetricBatch;

struct MetricNameRef {
	StringRef type;
	StringRef name;
	StringRef id;

	MetricNameRef() = default;
	MetricNameRef(StringRef type, StringRef name, StringRef id) : type(type), name(name), id(id) {}
	// A deep copy into the arena.
	MetricNameRef(Arena& arena, const MetricNameRef& other)
	    : type(arena, other.type), name(arena, other.name), id(arena, other.id) {}
	bool operator<(const MetricNameRef& other) const;
};

struct MetricKeyRef {
	StringRef prefix;
	MetricNameRef name;
	StringRef instance;
	StringRef fieldName;
	StringRef fieldType;
	uint64_t level = 0;

	bool isField() const { return !fieldName.empty() && !fieldType.empty(); }
	// prefix, "TDMetricsLastValue", name, type, instance, id.
	std::string packLatestKey() const;
	// prefix, "TDFieldData" or "TDMetricData", the name part, the field, the level, then block
	// when it is not negative.
	std::string packDataKey(int64_t block = -1) const;
	// prefix, "TDFields", name, type, field name, field type; requires isField().
	std::string packFieldRegKey() const;
};

// The tuple encodings the keys use.
void appendTupleBytes(std::string& key, StringRef bytes);
void appendTupleInteger(std::string& key, int64_t value);

class BaseMetric : public ThreadUnsafeReferenceCounted<BaseMetric> {
public:
	explicit BaseMetric(const MetricNameRef& name) : metricName(arena, name) {}
	virtual ~BaseMetric() = default;

	// Closes the current blocks of every level at time t.
	virtual void rollMetric(uint64_t t) = 0;
	// Hands the blocks closed by rollTime to the batch.
	virtual void flushData(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) = 0;
	virtual void registerFields(const MetricKeyRef&, std::vector<std::string>&) {}
	// Brings the level structures to MAX_METRIC_LEVEL levels.
	virtual void onEnable() = 0;

	void setEnabled(bool on) {
		if (on && !enabled) onEnable();
		enabled = on;
	}
	bool isEnabled() const { return enabled; }
	const MetricNameRef& name() const { return metricName; }

	// Cleared when fields are added; the metrics writer registers them and sets it.
	bool fieldsRegistered = false;

protected:
	Arena arena;
	MetricNameRef metricName;
	bool enabled = false;
};

class TDMetricCollection {
public:
	// The installed collection, or null.
	static TDMetricCollection* get();
	static void install(TDMetricCollection* collection);

	// Every level logs until METRIC_LIMIT_START_QUEUE_SIZE rolls are pending; beyond that the lowest
	// levels stop, one more per METRIC_LIMIT_RESPONSE_FACTOR pending rolls.
	bool canLog(uint64_t level) const;
	// Counts the bytes; past 1,000,000 since the last roll every metric rolls at t.
	void checkRoll(uint64_t t, int64_t usedBytes);

	void add(Reference<BaseMetric> metric) { metricMap.emplace(metric->name(), std::move(metric)); }

	std::map<MetricNameRef, Reference<BaseMetric>> metricMap;
	std::deque<uint64_t> rollTimes;
	int64_t currentTimeBytes = 0;
	// Fired after every roll and every metric entered; the metrics writer waits on them.
	AsyncTrigger rolled;
	AsyncTrigger metricAdded;
};

// The metric of that name in the installed collection, with one more reference; else, when create
// is set, a new one from make(), entered in the collection when there is one and the name is not
// empty (replacing a metric of another kind under that name).
template <class M, class Make>
Reference<M> findOrCreateMetric(const MetricNameRef& name, bool create, Make&& make) {
	TDMetricCollection* collection = TDMetricCollection::get();
	bool registrable = collection && !name.name.empty();
	if (registrable) {
		auto found = collection->metricMap.find(name);
		if (found != collection->metricMap.end())
			if (auto* metric = dynamic_cast<M*>(found->second.getPtr())) return Reference<M>::addRef(metric);
	}
	if (!create) return Reference<M>();
	Reference<M> metric = make();
	if (registrable) {
		// The map's key points into its metric, so the old entry goes first.
		collection->metricMap.erase(name);
		collection->metricMap.emplace(static_cast<BaseMetric&>(*metric).name(), metric);
		collection->metricAdded.trigger();
	}
	return metric;
}

// The level an event or change lands in: level k with probability 3/4 * 4^-k by default, the top
// level taking the rest; a draw of exactly 0 gives the top level.
uint64_t drawMetricLevel();

// "MetricData(addr=%p start=%llu appendStart=%llu rollTime=%llu writerLen=%d)"
struct MetricData {
	uint64_t start = 0;
	uint64_t rollTime = 0;
	uint64_t appendStart = 0;
	std::string writer;
	std::string toString() const;
};

// The last path component without its runs of eight or more lower-case hexadecimal digits.
std::string reduceFileName(const std::string& path);
