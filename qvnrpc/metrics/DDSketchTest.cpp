// The quantile sketch by example: offsets per accuracy, quantiles within the accuracy on random
// data, zeros, the bucket-index limit, and the latency sample's report.
#include "qvnrpc/metrics/DDSketch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/metrics/LatencySample.h"

namespace {

bool failsBucketIndex(DDSketch& sketch, double x) {
	try {
		sketch.addSample(x);
	} catch (Error& e) {
		return e.code() == error_code_internal_error;
	}
	return false;
}

} // namespace

TEST_CASE("/qvnrpc/DDSketch/offsets") {
	for (auto [accuracy, offset] :
	     {std::pair(0.005, 4186), std::pair(0.01, 2093), std::pair(0.001, 20928), std::pair(0.02, 1047)}) {
		DDSketch sketch(accuracy);
		ASSERT_EQ(sketch.bucketCounts().size(), size_t(2 * offset));
		ASSERT(std::abs(sketch.bucketValue(offset) - (1 - accuracy)) < 1e-12);
	}
	DDSketch sketch(0.005);
	ASSERT_EQ(sketch.bucketIndex(9e17), 8361u);
	sketch.addSample(9e17);
	for (double bad :
	     {9.95e17, 1e18, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
		ASSERT(failsBucketIndex(sketch, bad));
	ASSERT_EQ(sketch.getPopulationSize(), 1u);
	co_return Void();
}

TEST_CASE("/qvnrpc/DDSketch/quantiles") {
	DDSketch empty(0.005);
	ASSERT_EQ(empty.quantile(0.5), 0.0);
	ASSERT_EQ(empty.average(), 0.0);

	DDSketch single(0.005);
	single.addSample(1.0);
	for (double p : {0.0, 0.5, 0.999})
		ASSERT(std::abs(single.quantile(p) - 0.995) < 1e-12);

	DDSketch zeros(0.01);
	for (double x : {0.0, -3.0, 1e-18, 5.0})
		zeros.addSample(x);
	ASSERT_EQ(zeros.quantile(0.5), 0.0);
	ASSERT_EQ(zeros.min(), -3.0);
	ASSERT_EQ(zeros.average(), 0.5);

	for (double accuracy : {0.005, 0.01, 0.02}) {
		DDSketch sketch(accuracy);
		std::vector<double> samples;
		for (int i = 0; i < 2000; ++i) {
			double x = std::exp(deterministicRandom()->uniform01() * 40 - 20);
			samples.push_back(x);
			sketch.addSample(x);
		}
		std::sort(samples.begin(), samples.end());
		for (double p : {0.0, 0.1, 0.25, 0.5, 0.9, 0.99, 0.999, 1.0}) {
			double exact = samples[size_t(double(samples.size() - 1) * p)];
			ASSERT(std::abs(sketch.quantile(p) - exact) <= accuracy * exact * 1.0000001);
		}
	}
	bool rejected = false;
	try {
		single.quantile(1.5);
	} catch (...) {
		Error e = currentError();
		rejected = e.code() == error_code_internal_error;
	}
	ASSERT(rejected);
	co_return Void();
}

TEST_CASE("/qvnrpc/LatencySample/report") {
	TraceEventCapture capture;
	{
		LatencySample sample("LatencySampleTest", UID(5, 6), 0.02, 0.005);
		for (double x = 1; x <= 10; ++x)
			sample.addMeasurement(x);
		co_await delay(0.03);
		co_await delay(0.03);
	}
	auto events = capture.eventsOfType("LatencySampleTest");
	ASSERT(events.size() >= 2);
	ASSERT_EQ(TraceEventCapture::field(events[0], "Count"), "10");
	ASSERT_EQ(TraceEventCapture::field(events[0], "Min"), "1");
	ASSERT_EQ(TraceEventCapture::field(events[0], "Mean"), "5.5");
	ASSERT_EQ(TraceEventCapture::field(events[1], "Count"), "0");
	co_return Void();
}
