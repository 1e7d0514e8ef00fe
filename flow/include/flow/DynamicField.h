// DynamicField: a field of a time-series event metric added at run time by name, holding the value
// pending for the next logged event and one FieldLevel per resolution level. Its three value types
// are "String", "Int64" and "Double"; a field keeps the type it was created with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flow/FieldLevel.h"

template <class T>
class DynamicField;

template <class T>
struct DynamicFieldType;
template <>
struct DynamicFieldType<Standalone<StringRef>> {
	static constexpr const char* name = "String";
};
template <>
struct DynamicFieldType<int64_t> {
	static constexpr const char* name = "Int64";
};
template <>
struct DynamicFieldType<double> {
	static constexpr const char* name = "Double";
};

class DynamicFieldBase {
public:
	virtual ~DynamicFieldBase() = default;

	virtual StringRef name() const = 0;
	virtual const char* typeName() const = 0;
	// Exactly MAX_METRIC_LEVEL levels; all replaced by empty ones when the count differs.
	virtual void prepareLevels() = 0;
	virtual void clear() = 0;
	virtual void log(uint64_t time, uint64_t level, bool& overflow, int64_t& bytes) = 0;
	virtual void nextBlock(uint64_t time, uint64_t level) = 0;
	virtual void nextBlockAllLevels(uint64_t time) = 0;
	virtual void roll(uint64_t time) = 0;
	virtual void flush(MetricKeyRef key, uint64_t rollTime, MetricBatch& batch) = 0;
	virtual void listFieldKeys(MetricKeyRef key, std::vector<std::string>& keys) = 0;
	// The other field's value when its type matches this one, else this field cleared.
	virtual void copyValueFrom(DynamicFieldBase& other, StringRef eventType) = 0;
	virtual std::unique_ptr<DynamicFieldBase> cloneWithValue(StringRef name) const = 0;

	// The field as a DynamicField<T>, or null after "ScopeEventFieldTypeMismatch".
	template <class T>
	static DynamicField<T>* castTo(DynamicFieldBase* field, StringRef eventType) {
		if (std::string_view(field->typeName()) == DynamicFieldType<T>::name)
			return static_cast<DynamicField<T>*>(field);
		reportTypeMismatch(*field, eventType, DynamicFieldType<T>::name);
		return nullptr;
	}

private:
	static void reportTypeMismatch(const DynamicFieldBase& field, StringRef eventType, const char* newType);
};

template <class T>
class DynamicField final : public DynamicFieldBase {
public:
	using Level = FieldLevel<T>;

	explicit DynamicField(StringRef name) : fieldName(name) {}

	T value{};

	StringRef name() const override { return fieldName; }
	const char* typeName() const override { return DynamicFieldType<T>::name; }

	void prepareLevels() override {
		if (int64_t(levels.size()) == FLOW_KNOBS->MAX_METRIC_LEVEL)
			return;
		levels.clear();
		for (int64_t i = 0; i < FLOW_KNOBS->MAX_METRIC_LEVEL; ++i)
			levels.push_back(makeReference<Level>());
	}
	void clear() override { value = T(); }
	void log(uint64_t time, uint64_t level, bool& overflow, int64_t& bytes) override {
		levels[level]->log(value, time, overflow, bytes);
	}
	void nextBlock(uint64_t time, uint64_t level) override { levels[level]->nextBlock(time); }
	void nextBlockAllLevels(uint64_t time) override {
		for (auto& level : levels)
			level->nextBlock(time);
	}
	void roll(uint64_t time) override {
		for (auto& level : levels)
			level->roll(time);
	}
	void flush(MetricKeyRef key, uint64_t rollTime, MetricBatch& batch) override {
		key.fieldName = fieldName;
		key.fieldType = StringRef(std::string_view(typeName()));
		for (size_t i = 0; i < levels.size(); ++i) {
			key.level = i;
			levels[i]->flush(key, rollTime, batch);
		}
	}
	void listFieldKeys(MetricKeyRef key, std::vector<std::string>& keys) override {
		key.fieldName = fieldName;
		key.fieldType = StringRef(std::string_view(typeName()));
		keys.push_back(key.packFieldRegKey());
	}
	void copyValueFrom(DynamicFieldBase& other, StringRef eventType) override {
		DynamicField<T>* same = castTo<T>(&other, eventType);
		value = same ? same->value : T();
	}
	std::unique_ptr<DynamicFieldBase> cloneWithValue(StringRef name) const override {
		auto copy = std::make_unique<DynamicField<T>>(name);
		copy->value = value;
		return copy;
	}

	std::vector<Reference<Level>> levels;

private:
	Standalone<StringRef> fieldName;
};
