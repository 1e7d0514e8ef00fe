// EventMetric<E>: a time-series metric of events whose fields are the members of the record E.
// Each logged event records its time ("Time", "Int64") and every field at one randomly drawn
// level. E names its record type (`typeName`), its field names (`fieldNames`) and returns its
// members in that order from `fieldValues()`. Network thread only.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "flow/metrics/EventField.h"
#include "flow/platform/Platform.h"
#include "flow/metrics/TDMetric.h"

template <class E>
class EventMetric final : public BaseMetric, public E {
	template <class Values>
	struct FieldsOf;
	template <class... T>
	struct FieldsOf<std::tuple<T&...>> {
		using type = std::tuple<EventField<std::remove_const_t<T>>...>;
	};
	using Fields = typename FieldsOf<decltype(std::declval<E&>().fieldValues())>::type;
	static constexpr size_t fieldCount = std::tuple_size_v<Fields>;

public:
	explicit EventMetric(const MetricNameRef& name)
	    : BaseMetric(name), fields(makeFields(std::make_index_sequence<fieldCount>())) {}

	// The metric ("Event", name, id), shared through the installed collection.
	static Reference<EventMetric> getOrCreate(StringRef name, StringRef id, bool create) {
		MetricNameRef key("Event"_sr, name, id);
		return findOrCreateMetric<EventMetric>(key, create, [&] { return makeReference<EventMetric>(key); });
	}

	// Records the record's current values; the time used (0: now), or 0 when nothing was logged.
	// The bytes are not counted toward a roll.
	uint64_t log(uint64_t time = 0) {
		if (!enabled) return 0;
		if (time == 0) time = platformTimerNanoseconds();
		uint64_t level = drawMetricLevel();
		TDMetricCollection* collection = TDMetricCollection::get();
		// Levels are sized when the metric is enabled; a level drawn beyond them is not recorded.
		if (level < lowestLevel || level >= timeField.levels.size() || (collection && !collection->canLog(level)))
			return 0;
		bool overflow = false;
		int64_t bytes = 0;
		timeField.log(int64_t(time), time, level, overflow, bytes);
		forEachField([&](auto& field, auto& value) { field.log(value, time, level, overflow, bytes); });
		if (overflow) {
			timeField.nextBlock(time, level);
			forEachField([&](auto& field, auto&) { field.nextBlock(time, level); });
		}
		latestWritten = false;
		return time;
	}

	static const char* typeName() { return E::typeName; }

	void rollMetric(uint64_t t) override {
		timeField.roll(t);
		forEachField([&](auto& field, auto&) { field.roll(t); });
	}
	void flushData(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) override {
		timeField.flush(key, rollTime, batch);
		forEachField([&](auto& field, auto&) { field.flush(key, rollTime, batch); });
		if (!latestWritten) {
			batch.updates.emplace_back(key.packLatestKey(), std::string());
			latestWritten = true;
		}
	}
	void registerFields(const MetricKeyRef& key, std::vector<std::string>& fieldKeys) override {
		timeField.listFieldKeys(key, fieldKeys);
		forEachField([&](auto& field, auto&) { field.listFieldKeys(key, fieldKeys); });
	}
	void onEnable() override {
		timeField.prepareLevels();
		forEachField([&](auto& field, auto&) { field.prepareLevels(); });
	}

	// Events drawn below this level are not recorded.
	uint64_t lowestLevel = 0;

private:
	template <size_t... I>
	static Fields makeFields(std::index_sequence<I...>) {
		return Fields(StringRef(std::string_view(E::fieldNames[I]))...);
	}

	// visit(field, value) for every field of the record, in order.
	template <class Visit>
	void forEachField(Visit&& visit) {
		auto values = static_cast<E&>(*this).fieldValues();
		[&]<size_t... I>(std::index_sequence<I...>) {
			(visit(std::get<I>(fields), std::get<I>(values)), ...);
		}
		(std::make_index_sequence<fieldCount>());
	}

	EventField<int64_t> timeField{"Time"_sr};
	Fields fields;
	bool latestWritten = false;
};
