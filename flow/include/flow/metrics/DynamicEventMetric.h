// DynamicEventMetric: a time-series event metric whose fields are added at run time by name; each
// logged event records its time and every field's pending value at one randomly drawn level. Trace
// events feed one per event type ("TraceEvent.<type>").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "flow/metrics/DynamicField.h"
#include "flow/metrics/TDMetric.h"

class DynamicEventMetric final : public BaseMetric {
public:
	explicit DynamicEventMetric(const MetricNameRef& name) : BaseMetric(name) {}

	// The metric ("Event", name, id) of the installed collection, entered there when created;
	// without a collection (or with an empty name) a fresh metric when create is set, else null.
	static Reference<DynamicEventMetric> getOrCreate(StringRef name, StringRef id, bool create);

	template <class T>
	void setField(StringRef fieldName, const T& value) {
		auto field = std::make_unique<DynamicField<T>>(fieldName);
		field->value = value;
		addField(fieldName, std::move(field), true);
	}
	void setField(StringRef fieldName, const char* value) {
		setField(fieldName, Standalone<StringRef>(StringRef(std::string_view(value))));
	}

	// Takes every field value of source (new fields cloned), then logs; the time logged or 0.
	uint64_t copyFieldsAndLog(const DynamicEventMetric& source, uint64_t time);
	// The time used, or 0 when nothing was logged.
	uint64_t log(uint64_t explicitTime = 0);

	StringRef eventName() const { return metricName.name; }
	const std::map<std::string, std::unique_ptr<DynamicFieldBase>>& fieldsByName() const { return fields; }

	void rollMetric(uint64_t t) override;
	void flushData(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) override;
	void registerFields(const MetricKeyRef& key, std::vector<std::string>& fieldKeys) override;
	void onEnable() override;

private:
	void addField(StringRef fieldName, std::unique_ptr<DynamicFieldBase> field, bool reportDuplicate);

	EventField<int64_t> timeField{"Time"_sr};
	bool latestRecorded = false;
	std::map<std::string, std::unique_ptr<DynamicFieldBase>> fields;
	std::set<std::string> newFields;
	// Set when fields were added: every level starts a new block before the next event.
	bool fieldsAdded = false;
};
