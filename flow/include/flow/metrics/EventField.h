// EventField: one named field of an event metric with one FieldLevel per resolution level. The
// value logged comes from the owner: a typed event record or a field added at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flow/metrics/FieldLevel.h"

// The type name a field's keys carry.
template <class T>
struct MetricFieldType;
template <>
struct MetricFieldType<Standalone<StringRef>> {
	static constexpr const char* name = "String";
};
template <>
struct MetricFieldType<int64_t> {
	static constexpr const char* name = "Int64";
};
template <>
struct MetricFieldType<double> {
	static constexpr const char* name = "Double";
};

template <class T>
class EventField {
public:
	using Level = FieldLevel<T>;

	explicit EventField(StringRef name) : fieldName(name) {}

	StringRef name() const { return fieldName; }
	static const char* typeName() { return MetricFieldType<T>::name; }

	// Exactly MAX_METRIC_LEVEL levels; all replaced by empty ones when the count differs.
	void prepareLevels() {
		if (int64_t(levels.size()) == FLOW_KNOBS->MAX_METRIC_LEVEL) return;
		levels.clear();
		for (int64_t i = 0; i < FLOW_KNOBS->MAX_METRIC_LEVEL; ++i)
			levels.push_back(makeReference<Level>());
	}
	void log(const T& value, uint64_t time, uint64_t level, bool& overflow, int64_t& bytes) {
		levels[level]->log(value, time, overflow, bytes);
	}
	void nextBlock(uint64_t time, uint64_t level) { levels[level]->nextBlock(time); }
	void nextBlockAllLevels(uint64_t time) {
		for (auto& level : levels)
			level->nextBlock(time);
	}
	void roll(uint64_t time) {
		for (auto& level : levels)
			level->roll(time);
	}
	void flush(MetricKeyRef key, uint64_t rollTime, MetricBatch& batch) {
		key.fieldName = fieldName;
		key.fieldType = StringRef(std::string_view(typeName()));
		for (size_t i = 0; i < levels.size(); ++i) {
			key.level = i;
			levels[i]->flush(key, rollTime, batch);
		}
	}
	void listFieldKeys(MetricKeyRef key, std::vector<std::string>& keys) const {
		key.fieldName = fieldName;
		key.fieldType = StringRef(std::string_view(typeName()));
		keys.push_back(key.packFieldRegKey());
	}

	std::vector<Reference<Level>> levels;

private:
	Standalone<StringRef> fieldName;
};
