// Logging, rolling, flushing and field registration of run-time-field event metrics.
#include "flow/DynamicEventMetric.h"

#include <algorithm>
#include <cmath>

#include "flow/DeterministicRandom.h"
#include "flow/Network.h"
#include "flow/Platform.h"
#include "flow/Trace.h"

uint64_t drawMetricLevel() {
	uint64_t top = uint64_t(FLOW_KNOBS->MAX_METRIC_LEVEL - 1);
	double r = deterministicRandom()->uniform01();
	if (r == 0)
		return top;
	return std::min(top, uint64_t(std::log(1 / r) / FLOW_KNOBS->METRIC_LEVEL_DIVISOR));
}

Reference<DynamicEventMetric> DynamicEventMetric::getOrCreate(StringRef name, StringRef id, bool create) {
	TDMetricCollection* collection = TDMetricCollection::get();
	MetricNameRef key("Event"_sr, name, id);
	bool registrable = collection && !name.empty();
	if (registrable) {
		auto found = collection->metricMap.find(key);
		if (found != collection->metricMap.end())
			if (auto* metric = dynamic_cast<DynamicEventMetric*>(found->second.getPtr()))
				return Reference<DynamicEventMetric>::addRef(metric);
	}
	if (!create)
		return Reference<DynamicEventMetric>();
	auto metric = makeReference<DynamicEventMetric>(key);
	if (registrable) {
		// The map's key points into its metric, so the old entry goes first.
		collection->metricMap.erase(key);
		collection->metricMap.emplace(metric->name(), metric);
	}
	return metric;
}

void DynamicEventMetric::addField(StringRef fieldName, std::unique_ptr<DynamicFieldBase> field, bool reportDuplicate) {
	std::string name = fieldName.toString();
	auto& slot = fields[name];
	if (slot && reportDuplicate) {
		TraceEvent(SevError, "DuplicateTraceProperty").detail("Property", name).backtrace();
		ASSERT(!(g_network && g_network->isSimulated()));
	}
	// An enabled metric logs every field, so a field added then needs its levels too.
	if (enabled || TDMetricCollection::get())
		field->prepareLevels();
	slot = std::move(field);
	newFields.insert(name);
	fieldsAdded = true;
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
	if (!enabled)
		return 0;
	uint64_t t = explicitTime ? explicitTime : platformTimerNanoseconds();
	uint64_t level = drawMetricLevel();
	TDMetricCollection* collection = TDMetricCollection::get();
	if (collection && !collection->canLog(level))
		return 0;
	if (fieldsAdded) {
		for (auto& timeLevel : levels)
			timeLevel->nextBlock(t);
		for (auto& [name, field] : fields)
			field->nextBlockAllLevels(t);
		fieldsAdded = false;
	}
	bool overflow = false;
	int64_t bytes = 0;
	levels[level]->log(int64_t(t), t, overflow, bytes);
	for (auto& [name, field] : fields)
		field->log(t, level, overflow, bytes);
	if (overflow) {
		levels[level]->nextBlock(t);
		for (auto& [name, field] : fields)
			field->nextBlock(t, level);
	}
	latestRecorded = false;
	if (collection)
		collection->checkRoll(t, bytes);
	for (auto& [name, field] : fields)
		field->clear();
	return t;
}

void DynamicEventMetric::rollMetric(uint64_t t) {
	for (auto& timeLevel : levels)
		timeLevel->roll(t);
	for (auto& [name, field] : fields)
		field->roll(t);
}

void DynamicEventMetric::flushData(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) {
	MetricKeyRef timeKey = key;
	timeKey.fieldName = "Time"_sr;
	timeKey.fieldType = "Int64"_sr;
	for (size_t i = 0; i < levels.size(); ++i) {
		timeKey.level = i;
		levels[i]->flush(timeKey, rollTime, batch);
	}
	for (auto& [name, field] : fields)
		field->flush(key, rollTime, batch);
	if (!latestRecorded) {
		batch.updates.emplace_back(key.packLatestKey(), std::string());
		latestRecorded = true;
	}
}

void DynamicEventMetric::registerFields(const MetricKeyRef& key, std::vector<std::string>& fieldKeys) {
	MetricKeyRef timeKey = key;
	timeKey.fieldName = "Time"_sr;
	timeKey.fieldType = "Int64"_sr;
	fieldKeys.push_back(timeKey.packFieldRegKey());
	for (const std::string& name : newFields)
		fields.at(name)->listFieldKeys(key, fieldKeys);
	newFields.clear();
}

void DynamicEventMetric::onEnable() {
	if (int64_t(levels.size()) != FLOW_KNOBS->MAX_METRIC_LEVEL) {
		levels.clear();
		for (int64_t i = 0; i < FLOW_KNOBS->MAX_METRIC_LEVEL; ++i)
			levels.push_back(makeReference<FieldLevel<int64_t>>());
	}
	for (auto& [name, field] : fields)
		field->prepareLevels();
}
