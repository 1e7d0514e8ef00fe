// Continuous metrics by example: the bytes of timed entries and the time integrals in their block
// headers, sharing by name through the collection, and what a change records once enabled.
#include "flow/metrics/ContinuousMetric.h"

#include <limits>
#include <string>

#include "flow/metrics/MetricBatch.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"
#include "support/LiteralBytes.h"

namespace {

const std::string emptyHeader = bytes("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0");

template <class V>
std::string logged(FieldLevel<TimedValue<V>>& level, uint64_t time, V value) {
	bool overflow = false;
	int64_t written = 0;
	size_t before = level.metrics.back().writer.size();
	level.log(TimedValue<V>{time, value}, time, overflow, written);
	return level.metrics.back().writer.substr(before);
}

} // namespace

TEST_CASE("/flow/TDMetric/ContinuousMetric/entries") {
	// True from 10 to 30, false from 30 to 50: each entry holds the value held until its time.
	FieldLevel<TimedValue<bool>> flags;
	ASSERT_EQ(logged(flags, 10, false), "\x28");
	ASSERT_EQ(logged(flags, 30, true), "\x52");
	ASSERT_EQ(logged(flags, 50, false), "\x4e");
	ASSERT_EQ(flags.header.count, 3);
	ASSERT_EQ(flags.header.sum, 20);
	auto rebuilt = FieldLevel<TimedValue<bool>>::headerAtEnd(StringRef(flags.metrics.back().writer));
	ASSERT_EQ(rebuilt.count, 3);
	ASSERT_EQ(rebuilt.sum, 20);

	// A double entry is its time difference (zigzag varint), then the value's eight bytes.
	FieldLevel<TimedValue<double>> doubles;
	ASSERT_EQ(logged(doubles, 1000, 1.0), bytes("\xd0\x0f\0\0\0\0\0\0\xf0\x3f"));
	ASSERT_EQ(logged(doubles, 1004, 2.5), bytes("\x08\0\0\0\0\0\0\x04\x40"));
	ASSERT_EQ(doubles.header.sum, 10.0);

	// Integers are differences from the entry before, times and values alike.
	FieldLevel<TimedValue<int64_t>> counts;
	ASSERT_EQ(logged(counts, 5, int64_t(7)), "\x0a\x0e");
	ASSERT_EQ(logged(counts, 6, int64_t(6)), "\x02\x01");
	ASSERT_EQ(counts.header.sum, 6.0);
	co_return Void();
}

TEST_CASE("/flow/TDMetric/ContinuousMetric/collection") {
	ScopedFlowKnob<int64_t> oneLevel(&FlowKnobs::MAX_METRIC_LEVEL, 1);
	// Without a collection a metric is only created when asked to be, and is never shared.
	ASSERT(!ContinuousMetric<double>::getOrCreate("Solo"_sr, ""_sr, false, 0).isValid());

	TDMetricCollection collection;
	TDMetricCollection::install(&collection);
	{
		Reference<ContinuousMetric<int64_t>> handle = makeReference<ContinuousMetric<int64_t>>(MetricNameRef(), 0);
		handle->add(4);
		initInt64Metric(handle, "Queue.Length"_sr, "a"_sr);
		ASSERT_EQ(handle->getValue(), 4);
		auto shared = ContinuousMetric<int64_t>::getOrCreate("Queue.Length"_sr, "a"_sr, false, 0);
		ASSERT(shared.getPtr() == handle.getPtr());
		ASSERT_EQ(shared->name().type.toString(), "Int64");

		// Enabled, a change records the value it replaces; setting the same value records nothing.
		handle->setEnabled(true);
		handle->set(4);
		MetricBatch batch;
		MetricKeyRef key;
		key.name = handle->name();
		handle->flushData(key, std::numeric_limits<uint64_t>::max(), batch);
		ASSERT(batch.updates.empty() && batch.callbacks.empty());

		handle->recordChange(100);
		handle->set(9);
		handle->flushData(key, std::numeric_limits<uint64_t>::max(), batch);
		ASSERT_EQ(batch.updates.size(), 1u);
		ASSERT_EQ(batch.updates[0].first, key.packLatestKey());
		// The latest value: an empty header, then one entry relative to 0.
		ASSERT(batch.updates[0].second.starts_with(emptyHeader));
		ASSERT_EQ(batch.updates[0].second.back(), char(0x12));
	}
	TDMetricCollection::install(nullptr);
	co_return Void();
}
