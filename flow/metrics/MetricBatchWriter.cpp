// The metrics writer's loop.
#include "flow/metrics/MetricBatchWriter.h"

#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/net/Network.h"

namespace {

MetricKeyRef keyOf(const BaseMetric& metric, const std::string& prefix, const std::string& instance) {
	MetricKeyRef key;
	key.prefix = StringRef(prefix);
	key.name = metric.name();
	key.instance = StringRef(instance);
	return key;
}

// Enables the metrics found since the last pass and lists the fields not yet registered.
void prepareMetrics(TDMetricCollection* collection, const std::string& prefix, const std::string& instance,
                    MetricBatch& batch) {
	for (auto& [name, metric] : collection->metricMap) {
		metric->setEnabled(true);
		if (metric->fieldsRegistered) continue;
		std::vector<std::string> fieldKeys;
		metric->registerFields(keyOf(*metric, prefix, instance), fieldKeys);
		for (std::string& key : fieldKeys)
			batch.updates.emplace_back(std::move(key), std::string());
		metric->fieldsRegistered = true;
	}
}

} // namespace

Future<Void> metricBatchWriter(TDMetricCollection* collection, IMetricDB* db, std::string prefix,
                               std::string instance) {
	while (true) {
		MetricBatch batch;
		prepareMetrics(collection, prefix, instance, batch);
		if (collection->rollTimes.empty()) {
			if (!batch.updates.empty()) co_await db->commit(batch);
			if (collection->rollTimes.empty()) {
				co_await choose(collection->rolled.onTrigger(), collection->metricAdded.onTrigger());
				// Triggers fire inside whatever logged or made a metric; the work waits for its own task.
				co_await delay(0);
			}
			continue;
		}
		uint64_t rollTime = collection->rollTimes.front();
		for (auto& [name, metric] : collection->metricMap)
			metric->flushData(keyOf(*metric, prefix, instance), rollTime, batch);
		// The first flush of a level reads the stored header before its blocks join the batch.
		std::vector<MetricBatch::Callback> deferred = std::move(batch.callbacks);
		batch.callbacks.clear();
		for (MetricBatch::Callback& callback : deferred)
			co_await callback(db, batch);
		co_await db->commit(batch);
		collection->rollTimes.pop_front();
	}
}
