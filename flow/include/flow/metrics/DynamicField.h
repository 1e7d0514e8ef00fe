// DynamicField: a field of a time-series event metric added at run time by name, holding the value
// pending for the next logged event and one FieldLevel per resolution level. Its three value types
// are "String", "Int64" and "Double"; a field keeps the type it was created with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flow/metrics/EventField.h"

template <class T>
class DynamicField;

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
		if (std::string_view(field->typeName()) == MetricFieldType<T>::name)
			return static_cast<DynamicField<T>*>(field);
		reportTypeMismatch(*field, eventType, MetricFieldType<T>::name);
		return nullptr;
	}

private:
	static void reportTypeMismatch(const DynamicFieldBase& field, StringRef eventType, const char* newType);
};

template <class T>
class DynamicField final : public DynamicFieldBase {
public:
	explicit DynamicField(StringRef name) : field(name) {}

	T value{};

	StringRef name() const override { return field.name(); }
	const char* typeName() const override { return EventField<T>::typeName(); }

	void prepareLevels() override { field.prepareLevels(); }
	void clear() override { value = T(); }
	void log(uint64_t time, uint64_t level, bool& overflow, int64_t& bytes) override {
		field.log(value, time, level, overflow, bytes);
	}
	void nextBlock(uint64_t time, uint64_t level) override { field.nextBlock(time, level); }
	void nextBlockAllLevels(uint64_t time) override { field.nextBlockAllLevels(time); }
	void roll(uint64_t time) override { field.roll(time); }
	void flush(MetricKeyRef key, uint64_t rollTime, MetricBatch& batch) override { field.flush(key, rollTime, batch); }
	void listFieldKeys(MetricKeyRef key, std::vector<std::string>& keys) override { field.listFieldKeys(key, keys); }
	void copyValueFrom(DynamicFieldBase& other, StringRef eventType) override {
		DynamicField<T>* same = castTo<T>(&other, eventType);
		value = same ? same->value : T();
	}
	std::unique_ptr<DynamicFieldBase> cloneWithValue(StringRef name) const override {
		auto copy = std::make_unique<DynamicField<T>>(name);
		copy->value = value;
		return copy;
	}

private:
	EventField<T> field;
};
