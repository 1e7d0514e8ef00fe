// Counters and latency bands by example, on a manual clock: rate and roughness texts, special
// counters, reset, the report actor's first event, and the band boundaries.
#include "qvnrpc/Counter.h"

#include <limits>
#include <string>

#include "flow/Actor.h"
#include "flow/Assert.h"
#include "flow/Network.h"
#include "flow/TraceEventCapture.h"
#include "flow/UnitTest.h"
#include "qvnrpc/LatencyBandCounters.h"

namespace {

// Stands in for the network while alive, with a loop time the test sets; everything else goes to
// the real network. Only for stretches without waits.
class ManualClock final : public INetwork {
public:
	explicit ManualClock(double start) : real(g_network), time(start) { g_network = this; }
	~ManualClock() { g_network = real; }
	void set(double t) { time = t; }

	double now() const override { return time; }
	double timer() const override { return real->timer(); }
	double monotonicTimer() const override { return real->monotonicTimer(); }
	Future<Void> delay(double seconds, TaskPriority priority) override { return real->delay(seconds, priority); }
	Future<Void> yield(TaskPriority priority) override { return real->yield(priority); }
	bool shouldYield(TaskPriority priority) override { return real->shouldYield(priority); }
	TaskPriority getCurrentPriority() const override { return real->getCurrentPriority(); }
	void setCurrentPriority(TaskPriority priority) override { real->setCurrentPriority(priority); }
	void stop() override { real->stop(); }
	bool isSimulated() const override { return real->isSimulated(); }
	bool runsOnNetworkThread() const override { return real->runsOnNetworkThread(); }
	void onMainThread(Promise<Void>&& signal, TaskPriority priority) override {
		real->onMainThread(std::move(signal), priority);
	}
	void runLoop() override { real->runLoop(); }

private:
	INetwork* real;
	double time;
};

std::string textOf(const ICounter& counter) {
	return Traceable<const ICounter*>::toString(&counter);
}

} // namespace

TEST_CASE("/qvnrpc/Counter/rateAndRoughness") {
	ManualClock clock(100);
	CounterCollection cc("TaskBucket");
	Counter dispatchErrors("dispatchErrors", cc);
	ASSERT_EQ(dispatchErrors.metricName(), "TaskBucket.DispatchErrors");
	dispatchErrors.beginInterval();
	ASSERT_EQ(textOf(dispatchErrors), "0 -1 0");

	// Ten evenly spaced single increments; the rate is read four seconds into the interval.
	for (int i = 1; i <= 10; ++i) {
		clock.set(100 + i);
		dispatchErrors += 1;
	}
	clock.set(104);
	ASSERT_EQ(textOf(dispatchErrors), "2.5 0 10");
	dispatchErrors += 0;
	ASSERT_EQ(textOf(dispatchErrors), "2.5 0 10");

	// One increment by 5 as the only one of its interval.
	dispatchErrors.beginInterval();
	clock.set(115);
	dispatchErrors += 5;
	ASSERT_EQ(dispatchErrors.roughness(), 4.0);
	ASSERT_EQ(dispatchErrors.value(), 15);
	dispatchErrors.beginInterval();
	ASSERT_EQ(dispatchErrors.value(), 15);
	dispatchErrors.resetToZero();
	ASSERT_EQ(textOf(dispatchErrors), "0 -1 0");

	specialCounter(cc, "Special", [] { return 42; });
	TraceEventCapture capture;
	{
		TraceEvent event("CounterReport");
		cc.reportCounters(event);
	}
	ASSERT_EQ(TraceEventCapture::field(capture.eventsOfType("CounterReport")[0], "Special"), "42");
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
		for (double ignored : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
			bands.addBandLimit(ignored);
		bands.addBandLimit(0.01);
		bands.addBandLimit(0.1);
		bands.addBandLimit(0.1);
		for (double measurement : { 0.005, 0.01, 0.05, 5.0 })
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
