// Counters and latency bands by example, with explicit loop times: rate and roughness texts, special
// counters, reset, the report actor's first event, and the band boundaries.
#include "qvnrpc/metrics/Counter.h"

#include <limits>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/metrics/MetricBatch.h"
#include "flow/metrics/MetricCollection.h"
#include "flow/platform/Platform.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/metrics/LatencyBandCounters.h"

namespace {

// The counter's detail text with its rate read at loop time t.
std::string textAt(const Counter& counter, double t) {
	return counterDetailText(true, counter.rateAt(t), counter.roughness(), counter.value());
}

} // namespace

TEST_CASE("/qvnrpc/Counter/rateAndRoughness") {
	CounterCollection cc("TaskBucket");
	Counter dispatchErrors("dispatchErrors", cc);
	ASSERT_EQ(dispatchErrors.valueMetric().name().name.toString(), "TaskBucket.DispatchErrors");
	dispatchErrors.beginIntervalAt(100);
	ASSERT_EQ(textAt(dispatchErrors, 100), "0 -1 0");

	// Ten evenly spaced single increments; the rate is read four seconds into the interval.
	for (int i = 1; i <= 10; ++i)
		dispatchErrors.addAt(1, 100 + i);
	ASSERT_EQ(textAt(dispatchErrors, 104), "2.5 0 10");
	dispatchErrors.addAt(0, 111);
	dispatchErrors += 0;
	ASSERT_EQ(textAt(dispatchErrors, 104), "2.5 0 10");

	// One increment by 5 as the only one of its interval.
	dispatchErrors.beginIntervalAt(110);
	dispatchErrors.addAt(5, 115);
	ASSERT_EQ(dispatchErrors.roughness(), 4.0);
	ASSERT_EQ(dispatchErrors.value(), 15);
	dispatchErrors.beginIntervalAt(116);
	ASSERT_EQ(dispatchErrors.value(), 15);
	ASSERT_EQ(dispatchErrors.valueMetric().getValue(), 15);
	dispatchErrors.resetToZero();
	ASSERT_EQ(dispatchErrors.value(), 0);
	ASSERT_EQ(dispatchErrors.valueMetric().getValue(), 0);
	ASSERT_EQ(dispatchErrors.roughness(), -1.0);

	specialCounter(cc, "Special", [] { return 42; });
	TraceEventCapture capture;
	{
		TraceEvent event("CounterReport");
		cc.reportCounters(event);
	}
	ASSERT_EQ(TraceEventCapture::field(capture.eventsOfType("CounterReport")[0], "Special"), "42");
	co_return Void();
}

// With a time-series collection installed, a counter's metric is shared by name and id and, once
// enabled, records each value with the time it held until.
TEST_CASE("/qvnrpc/Counter/valueMetric") {
	ScopedFlowKnob<int64_t> oneLevel(&FlowKnobs::MAX_METRIC_LEVEL, 1);
	TDMetricCollection series;
	TDMetricCollection::install(&series);
	{
		CounterCollection cc("TaskBucket", "7");
		Counter dispatched("dispatched", cc);
		auto found = series.metricMap.find(MetricNameRef("Int64"_sr, "TaskBucket.Dispatched"_sr, "7"_sr));
		ASSERT(found != series.metricMap.end());
		ASSERT(found->second.getPtr() == &dispatched.valueMetric());
		dispatched += 3;
		found->second->setEnabled(true);
		dispatched += 2;
		dispatched += 4;
		ASSERT_EQ(dispatched.valueMetric().getValue(), 9);

		// The first flush sets the latest value and defers its blocks until the stored header is known.
		found->second->rollMetric(platformTimerNanoseconds());
		MetricBatch batch;
		MetricKeyRef key;
		key.name = found->second->name();
		found->second->flushData(key, std::numeric_limits<uint64_t>::max(), batch);
		ASSERT_EQ(batch.updates.size(), 1u);
		ASSERT_EQ(batch.callbacks.size(), 1u);
		ASSERT(batch.inserts.empty());
	}
	TDMetricCollection::install(nullptr);
	co_return Void();
}

TEST_CASE("/qvnrpc/Counter/traceCounters") {
	TraceEventCapture capture;
	{
		CounterCollection cc("Reported");
		Counter first("first", cc);
		first += 3;
		Future<Void> reporting = cc.traceCounters("CounterTestMetrics", UID(1, 2), 1000.0, "CounterTestKey");
		Counter late("late", cc);
		co_await delay(0.01);
	}
	auto events = capture.eventsOfType("CounterTestMetrics");
	ASSERT_EQ(events.size(), 1u);
	ASSERT_EQ(TraceEventCapture::field(events[0], "Elapsed"), "0");
	ASSERT_EQ(TraceEventCapture::field(events[0], "first"), "0 -1 3");
	ASSERT_EQ(TraceEventCapture::field(events[0], "late"), "0 -1 0");
	co_return Void();
}

TEST_CASE("/qvnrpc/LatencyBandCounters/bands") {
	TraceEventCapture capture;
	{
		LatencyBandCounters bands("LatencyBandTest", UID(3, 4), 1000.0);
		bands.record(1.0, 1, true);
		for (double ignored : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
			bands.addBandLimit(ignored);
		bands.addBandLimit(0.01);
		bands.addBandLimit(0.1);
		bands.addBandLimit(0.1);
		for (double measurement : {0.005, 0.01, 0.05, 5.0})
			bands.record(measurement);
		bands.record(0.5, 0);
		bands.record(0.5, 2, true);
		co_await delay(0.01);
	}
	auto events = capture.eventsOfType("LatencyBandTest");
	ASSERT_EQ(events.size(), 1u);
	const auto& event = events[0];
	ASSERT_EQ(TraceEventCapture::field(event, "Filtered"), "0 -1 2");
	ASSERT(TraceEventCapture::field(event, "Band0.010000").ends_with(" 1"));
	ASSERT(TraceEventCapture::field(event, "Band0.100000").ends_with(" 2"));
	ASSERT(TraceEventCapture::field(event, "Bandinf").ends_with(" 1"));
	co_return Void();
}

TEST_CASE("/qvnrpc/Counter/export") {
	struct Installed {
		MetricCollection collection;
		Installed() { MetricCollection::install(&collection); }
		~Installed() { MetricCollection::install(nullptr); }
	} installed;
	ScopedFlowKnob model(&FlowKnobs::METRICS_DATA_MODEL, std::string("otel"));
	{
		CounterCollection cc("Exported");
		Counter otel("otelCounter", cc);
		model.set("statsd");
		Counter statsd("statsdCounter", cc);
		model.set("otel");
		otel += 4;
		statsd += 2;
		TraceEvent event("CounterExportTest");
		cc.reportCounters(event);
		ASSERT_EQ(installed.collection.sums.size(), 1u);
		const SumRecord& sum = installed.collection.sums.at(otel.id);
		ASSERT_EQ(sum.name, "Exported.otelCounter");
		ASSERT(std::get<int64_t>(sum.points[0].value) == 4);
		ASSERT(installed.collection.statsdMessages ==
		       std::vector<std::string>({"otelCounter:4|c", "statsdCounter:2|c"}));
	}
	ASSERT(installed.collection.map.empty());
	co_return Void();
}
