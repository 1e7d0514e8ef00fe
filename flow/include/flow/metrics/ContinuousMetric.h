// ContinuousMetric<T>: a time-series metric of one value (int64_t "Int64", double "Double", bool
// "Bool") that records, while enabled, each value together with the time it held until. Counters
// and the network's own counters keep one each; changing the value costs one test of the enabled
// flag. Network thread only.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "flow/metrics/FieldLevel.h"
#include "flow/metrics/TDMetric.h"

template <class T>
struct ContinuousMetricType;
template <>
struct ContinuousMetricType<int64_t> {
	static constexpr const char* name = "Int64";
};
template <>
struct ContinuousMetricType<double> {
	static constexpr const char* name = "Double";
};
template <>
struct ContinuousMetricType<bool> {
	static constexpr const char* name = "Bool";
};

template <class T>
class ContinuousMetric final : public BaseMetric {
public:
	using Entry = TimedValue<T>;
	using Level = FieldLevel<Entry>;

	ContinuousMetric(const MetricNameRef& name, T initial) : BaseMetric(name), value(initial) {}

	// The metric (type, name, id) shared through the installed collection, or a new one holding
	// `initial` when enabled is set; null when not enabled and not found.
	static Reference<ContinuousMetric> getOrCreate(StringRef name, StringRef id, bool enabled, T initial) {
		MetricNameRef key(StringRef(std::string_view(ContinuousMetricType<T>::name)), name, id);
		return findOrCreateMetric<ContinuousMetric>(key, enabled,
		                                            [&] { return makeReference<ContinuousMetric>(key, initial); });
	}

	const T& getValue() const { return value; }
	void add(T delta) requires(!std::is_same_v<T, bool>) {
		if (enabled) recordChange();
		value += delta;
	}
	void set(T newValue) {
		if (newValue == value) return;
		if (enabled) recordChange();
		value = newValue;
	}

	// Records the value that held until now (time 0) or t, at a drawn level the collection lets log.
	void recordChange(uint64_t t = 0);

	void rollMetric(uint64_t t) override {
		for (auto& level : levels)
			level->roll(t);
	}
	// The latest value first, when one was recorded since the last flush, then every level.
	void flushData(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) override;
	void onEnable() override;

private:
	T value;
	uint64_t lastChange = 0;
	bool latestRecorded = true;
	std::vector<Reference<Level>> levels;
};

// Gives the handle's metric a name: the named metric (shared or new, enabled for the collection to
// turn on), starting from the handle's current value; the unnamed one is dropped.
template <class T>
void initContinuousMetric(Reference<ContinuousMetric<T>>& handle, StringRef name, StringRef id) {
	handle = ContinuousMetric<T>::getOrCreate(name, id, true, handle ? handle->getValue() : T());
}
inline void initInt64Metric(Reference<ContinuousMetric<int64_t>>& handle, StringRef name, StringRef id) {
	initContinuousMetric(handle, name, id);
}
