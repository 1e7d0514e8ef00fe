// Histogram: 32 buckets of samples of one quantity (bucket i holds 2^i to 2^(i+1)-1, or a linear
// scale for "count"), named by group and operation, shared through the process's registry, reported
// as "Histogram" events (then emptied) and drawn as a text chart. Network thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "flow/util/NonCopyable.h"
#include "flow/util/Reference.h"

class HistogramRegistry;

// value, display name
#define QVN_HISTOGRAM_UNITS(X)                                                                                         \
	X(milliseconds, "milliseconds")                                                                                    \
	X(bytes, "bytes")                                                                                                  \
	X(bytes_per_second, "bytes_per_second")                                                                            \
	X(percentage, "percentage")                                                                                        \
	X(countLinear, "count")                                                                                            \
	X(MAXHISTOGRAMUNIT, "none")

class Histogram final : public ThreadUnsafeReferenceCounted<Histogram>, NonCopyable {
public:
#define QVN_HISTOGRAM_UNIT_ENUM(name, text) name,
	enum class Unit : uint32_t { QVN_HISTOGRAM_UNITS(QVN_HISTOGRAM_UNIT_ENUM) };
#undef QVN_HISTOGRAM_UNIT_ENUM
	static constexpr int bucketCount = 32;

	// The registered histogram of group:op, or a new one with this unit and these bounds.
	static Reference<Histogram> getHistogram(const std::string& group, const std::string& op, Unit unit,
	                                         uint32_t lowerBound = 0, uint32_t upperBound = UINT32_MAX);
	~Histogram();

	// Bucket floor(log2(value)) capped at 31; 0 and 1 in bucket 0.
	void sample(uint64_t value) {
		++buckets[bucketOf(value)];
	}
	// Whole microseconds.
	void sampleSeconds(double seconds) {
		sample(uint64_t(seconds * 1e6));
	}
	// For Unit::countLinear: lowerBound..upperBound spread over the 32 buckets.
	void sampleLinear(uint32_t value);

	// A "Histogram" event when any bucket is non-zero, then every bucket is 0.
	void report(double elapsed);
	void clear() {
		buckets.fill(0);
	}

	static const char* unitName(Unit unit);
	// The report's detail name of bucket i.
	std::string bucketLabel(int i) const;
	const std::string& group() const {
		return groupName;
	}
	const std::string& op() const {
		return opName;
	}
	std::string key() const {
		return groupName + ":" + opName;
	}
	uint32_t count(int bucket) const {
		return buckets[bucket];
	}
	const std::array<uint32_t, bucketCount>& allBuckets() const {
		return buckets;
	}

	static int bucketOf(uint64_t value) {
		return value < 2 ? 0 : std::min(63 - __builtin_clzll(value), 31);
	}

private:
	Histogram(Reference<HistogramRegistry> registry, std::string group, std::string op, Unit unit, uint32_t lowerBound,
	          uint32_t upperBound);

	std::string groupName;
	std::string opName;
	Unit unit;
	Reference<HistogramRegistry> registry;
	std::array<uint32_t, bucketCount> buckets{};
	uint32_t lowerBound;
	uint32_t upperBound;
};

class HistogramRegistry final : public ThreadUnsafeReferenceCounted<HistogramRegistry>, NonCopyable {
public:
	void add(Histogram* histogram);
	void remove(Histogram* histogram);
	Histogram* find(const std::string& key) const;
	// report of every histogram in key order.
	void reportAll(double elapsed);
	void clearAll();

private:
	std::map<std::string, Histogram*> histograms;
};

// The process's registry, made on first use.
Reference<HistogramRegistry> getHistogramRegistry();

// The text chart of the buckets' percentages: level rows, the base line and the bucket labels.
std::string renderChart(const Histogram& histogram);
