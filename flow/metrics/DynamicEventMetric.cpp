// Logging, rolling, flushing and field registration of run-time-field event metrics.
#include "flow/metrics/DynamicEventMetric.h"

#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"

Reference<DynamicEventMetric> DynamicEventMetric::getOrCreate(StringRef name, StringRef id, bool create) {
	MetricNameRef key("Event"_sr, name, id);
	return findOrCreateMetric<DynamicEventMetric>(key, create, [&] { return makeReference<DynamicEventMetric>(key); });
}

void DynamicEventMetric::addField(StringRef fieldName, std::unique_ptr<DynamicFieldBase> field, bool reportDuplicate) {
	std::string name = fieldName.toString();
	auto& slot = fields[name];
	if (slot && reportDuplicate) {
		TraceEvent(SevError, "DuplicateTraceProperty").detail("Property", name).backtrace();
		ASSERT(!(g_network && g_network->isSimulated()));
	}
	// An enabled metric logs every field, so a field added then needs its levels too.
	if (enabled || TDMetricCollection::get()) field->prepareLevels();
	slot = std::move(field);
	newFields.insert(name);
	fieldsAdded = true;
	fieldsRegistered = false;
}

uint64_t DynamicEventMetric::copyFieldsAndLog(const DynamicEventMetric& source, uint64_t time) {
	for (const auto& [name, field] : source.fields) {
		auto held = fields.find(name);
		if (held != fields.end())
			held->second->copyValueFrom(*field, metricName.name);
		else
			addField(StringRef(name), field->cloneWithValue(StringRef(name)), false);
	}
	return log(time);
}

uint64_t DynamicEventMetric::log(uint64_t explicitTime) {
	if (!enabled) return 0;
	uint64_t t = explicitTime ? explicitTime : platformTimerNanoseconds();
	uint64_t level = drawMetricLevel();
	TDMetricCollection* collection = TDMetricCollection::get();
	if (collection && !collection->canLog(level)) return 0;
	if (fieldsAdded) {
		timeField.nextBlockAllLevels(t);
		for (auto& [name, field] : fields)
			field->nextBlockAllLevels(t);
		fieldsAdded = false;
	}
	bool overflow = false;
	int64_t bytes = 0;
	timeField.log(int64_t(t), t, level, overflow, bytes);
	for (auto& [name, field] : fields)
		field->log(t, level, overflow, bytes);
	if (overflow) {
		timeField.nextBlock(t, level);
		for (auto& [name, field] : fields)
			field->nextBlock(t, level);
	}
	latestRecorded = false;
	if (collection) collection->checkRoll(t, bytes);
	for (auto& [name, field] : fields)
		field->clear();
	return t;
}

void DynamicEventMetric::rollMetric(uint64_t t) {
	timeField.roll(t);
	for (auto& [name, field] : fields)
		field->roll(t);
}

void DynamicEventMetric::flushData(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) {
	timeField.flush(key, rollTime, batch);
	for (auto& [name, field] : fields)
		field->flush(key, rollTime, batch);
	if (!latestRecorded) {
		batch.updates.emplace_back(key.packLatestKey(), std::string());
		latestRecorded = true;
	}
}

void DynamicEventMetric::registerFields(const MetricKeyRef& key, std::vector<std::string>& fieldKeys) {
	timeField.listFieldKeys(key, fieldKeys);
	for (const std::string& name : newFields)
		fields.at(name)->listFieldKeys(key, fieldKeys);
	newFields.clear();
}

void DynamicEventMetric::onEnable() {
	timeField.prepareLevels();
	for (auto& [name, field] : fields)
		field->prepareLevels();
}
