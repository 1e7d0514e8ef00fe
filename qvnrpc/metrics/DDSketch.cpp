// The quantile sketch: bucket mapping through a cubic log2 and its inverse by Cardano's formula.
#include "qvnrpc/metrics/DDSketch.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "flow/actor/Assert.h"

namespace {

constexpr double zeroThreshold = 1e-18;
constexpr double emptyMinimum = std::numeric_limits<double>::max();

// Exact at powers of two and monotonic.
double approxLog2(double x) {
	int exponent;
	double mantissa = std::frexp(x, &exponent);
	double s = 2 * mantissa - 1;
	return ((s * 0.17142857142857143 + -0.6) * s + 1.4285714285714286) * s + exponent - 1;
}

} // namespace

DDSketch::DDSketch(double errorGuarantee)
    : accuracy(errorGuarantee),
      minimum(emptyMinimum),
      maximum(-emptyMinimum),
      gamma((errorGuarantee + 1) / (1 - errorGuarantee)),
      indexScale(0.7000000000000001 / std::log(gamma)) {
	ASSERT(errorGuarantee > 0 && errorGuarantee < 1);
	offset = bucketIndex(1.0 / zeroThreshold);
	ASSERT(offset > 0);
	buckets.assign(2 * offset, 0);
}

uint64_t DDSketch::bucketIndex(double x) const {
	return uint64_t(std::ceil(approxLog2(x) * indexScale) + double(offset));
}

double DDSketch::bucketValue(uint64_t i) const {
	double y = (double(i) - double(offset)) / indexScale;
	double k = std::floor(y);
	double f = y - k;
	double d1 = f * -0.7934693877551021 + 0.8904489795918369;
	double q = std::cbrt((d1 - std::sqrt(d1 * d1 + 0.2104213399518907)) * 0.5);
	double v = ((q + -0.6) + (-0.37469387755102035 / q)) / -0.5142857142857142 + 1;
	double x = std::ldexp(v * 0.5, int(k) + 1);
	return 2 * x / (1 + gamma);
}

DDSketch& DDSketch::addSample(double x) {
	bool zero = x <= zeroThreshold;
	if (!zero) {
		// NaN and infinity never reach the integer conversion of bucketIndex.
		bool indexable = std::isfinite(x) && bucketIndex(x) < buckets.size();
		UNSTOPPABLE_ASSERT(indexable && "index >= 0 && index < buckets.size()");
		++buckets[bucketIndex(x)];
	}
	if (population == 0) minimum = maximum = x;
	zeroPopulation += zero;
	++population;
	total += x;
	minimum = std::min(minimum, x);
	maximum = std::max(maximum, x);
	return *this;
}

double DDSketch::quantile(double percentile) const {
	ASSERT(percentile >= 0 && percentile <= 1);
	if (population == 0) return 0;
	uint64_t target = uint64_t(double(population - 1) * percentile);
	if (target < zeroPopulation) return 0;
	if (percentile <= 0.5) {
		uint64_t running = zeroPopulation;
		for (size_t i = 0; i < buckets.size(); ++i) {
			running += buckets[i];
			if (target < running) return bucketValue(i);
		}
	} else {
		uint64_t running = 0;
		for (size_t i = buckets.size(); i-- > 0;) {
			running += buckets[i];
			if (running + target >= population) return bucketValue(i);
		}
	}
	UNREACHABLE();
}

void DDSketch::resetAll() {
	std::fill(buckets.begin(), buckets.end(), 0);
	total = 0;
	population = zeroPopulation = 0;
	minimum = emptyMinimum;
	maximum = -emptyMinimum;
}
