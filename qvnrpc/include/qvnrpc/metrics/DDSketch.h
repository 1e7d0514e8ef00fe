// DDSketch: a fixed-size quantile sketch with relative accuracy e: every reported quantile of
// samples above 1e-18 lies within e of the sample at that position in sorted order. Buckets follow
// a cubic approximation of log2; samples at or below 1e-18 count as zeros.
#pragma once

#include <cstdint>
#include <vector>

class DDSketch {
public:
	// 0 < errorGuarantee < 1.
	explicit DDSketch(double errorGuarantee);

	// A sample whose bucket lies beyond the array (about 1e18 and up), NaN or infinity fails the
	// bucket-index assertion and is not counted.
	DDSketch& addSample(double x);
	// 0 <= percentile <= 1; 0 for an empty sketch.
	double quantile(double percentile) const;
	void resetAll();

	uint64_t getPopulationSize() const { return population; }
	double average() const { return population ? total / population : 0; }
	double sum() const { return total; }
	double min() const { return minimum; }
	double max() const { return maximum; }
	double errorGuarantee() const { return accuracy; }
	const std::vector<uint32_t>& bucketCounts() const { return buckets; }

	uint64_t bucketIndex(double x) const;
	// The representative (upper edge, pulled in by the accuracy) of bucket i.
	double bucketValue(uint64_t i) const;

private:
	double accuracy;
	uint64_t population = 0;
	uint64_t zeroPopulation = 0;
	std::vector<uint32_t> buckets;
	double minimum;
	double maximum;
	double total = 0;
	double gamma;
	double indexScale;
	uint64_t offset = 0;
};
