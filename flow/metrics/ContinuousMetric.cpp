// Recording and flushing of continuous metrics.
#include "flow/metrics/ContinuousMetric.h"

#include "flow/knobs/FlowKnobs.h"
#include "flow/metrics/MetricBatch.h"
#include "flow/platform/Platform.h"

template <class T>
void ContinuousMetric<T>::recordChange(uint64_t t) {
	if (t == 0) t = platformTimerNanoseconds();
	uint64_t level = drawMetricLevel();
	TDMetricCollection* collection = TDMetricCollection::get();
	if (level < levels.size() && (!collection || collection->canLog(level))) {
		bool overflow = false;
		int64_t bytes = 0;
		levels[level]->log(Entry{t, value}, t, overflow, bytes);
		if (overflow) levels[level]->nextBlock(t);
		if (collection) collection->checkRoll(t, bytes);
	}
	latestRecorded = false;
	lastChange = t;
}

template <class T>
void ContinuousMetric<T>::flushData(const MetricKeyRef& key, uint64_t rollTime, MetricBatch& batch) {
	if (!latestRecorded) {
		// A header of nothing, then the current value as one entry relative to 0.
		std::string latest;
		FieldHeader<Entry>().write(latest);
		FieldValueBlockEncoding<Entry>().write(latest, Entry{lastChange, value});
		batch.updates.emplace_back(key.packLatestKey(), std::move(latest));
		latestRecorded = true;
	}
	MetricKeyRef levelKey = key;
	for (size_t i = 0; i < levels.size(); ++i) {
		levelKey.level = i;
		levels[i]->flush(levelKey, rollTime, batch);
	}
}

template <class T>
void ContinuousMetric<T>::onEnable() {
	if (int64_t(levels.size()) != FLOW_KNOBS->MAX_METRIC_LEVEL) {
		levels.clear();
		for (int64_t i = 0; i < FLOW_KNOBS->MAX_METRIC_LEVEL; ++i)
			levels.push_back(makeReference<Level>());
	}
	// The value held so far starts its record now.
	lastChange = platformTimerNanoseconds();
}

template class ContinuousMetric<int64_t>;
template class ContinuousMetric<double>;
template class ContinuousMetric<bool>;
