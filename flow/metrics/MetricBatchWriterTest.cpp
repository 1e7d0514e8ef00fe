// The metrics writer against a store that can be held: typed event metrics reach the store by
// their field keys, and a store that falls behind makes the lowest levels stop logging until the
// writer has caught up with the pending rolls.
#include "flow/metrics/MetricBatchWriter.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/metrics/EventMetric.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"

namespace {

struct TestRecord {
	static constexpr const char* typeName = "TestRecord";
	static constexpr const char* fieldNames[] = {"count", "label"};
	int64_t count = 0;
	Standalone<StringRef> label;
	auto fieldValues() { return std::tie(count, label); }
};

// Commits at once while open; while held, every commit waits for release().
class HeldStore final : public IMetricDB {
public:
	Future<Optional<Standalone<StringRef>>> readLastBlock(std::string) override {
		return Optional<Standalone<StringRef>>();
	}
	Future<Void> commit(const MetricBatch& batch) override {
		for (auto* list : {&batch.inserts, &batch.appends, &batch.updates})
			for (auto& [key, value] : *list)
				keys.push_back(key);
		if (!held) return Void();
		return gate.getFuture();
	}
	void release() {
		held = false;
		gate.send(Void());
	}

	bool held = false;
	Promise<Void> gate;
	std::vector<std::string> keys;
};

bool stored(const HeldStore& store, const std::string& key) {
	return std::find(store.keys.begin(), store.keys.end(), key) != store.keys.end();
}

} // namespace

TEST_CASE("/flow/TDMetric/MetricBatchWriter/saturation") {
	ScopedFlowKnob<int64_t> oneLevel(&FlowKnobs::MAX_METRIC_LEVEL, 1);
	TDMetricCollection collection;
	TDMetricCollection::install(&collection);
	HeldStore store;
	{
		Reference<EventMetric<TestRecord>> metric = EventMetric<TestRecord>::getOrCreate("Test"_sr, ""_sr, true);
		Future<Void> writer = metricBatchWriter(&collection, &store, "m/", "p");
		co_await delay(0);
		ASSERT(metric->isEnabled());

		MetricKeyRef key;
		key.prefix = "m/"_sr;
		key.name = metric->name();
		key.instance = "p"_sr;
		key.fieldName = "label"_sr;
		key.fieldType = "String"_sr;
		ASSERT(stored(store, key.packFieldRegKey()));

		metric->count = 1;
		metric->label = "a"_sr;
		ASSERT_EQ(metric->log(10), 10u);

		// Eleven rolls while the store holds the first commit: level 0 stops logging.
		store.held = true;
		for (uint64_t t = 100; t < 111; ++t)
			collection.checkRoll(t, 1000001);
		co_await delay(0);
		ASSERT_EQ(collection.rollTimes.size(), 11u);
		ASSERT(!collection.canLog(0));
		ASSERT_EQ(metric->log(200), 0u);

		store.release();
		for (int i = 0; i < 100 && !collection.rollTimes.empty(); ++i)
			co_await delay(0);
		ASSERT(collection.rollTimes.empty());
		ASSERT_EQ(metric->log(300), 300u);

		key.level = 0;
		ASSERT(stored(store, key.packDataKey(10)));
		key.fieldName = "Time"_sr;
		key.fieldType = "Int64"_sr;
		ASSERT(stored(store, key.packDataKey(10)));
		ASSERT(stored(store, key.packLatestKey()));
	}
	TDMetricCollection::install(nullptr);
	co_return Void();
}
