// MetricCollection: the process-wide holder of exported metric records (sums, histograms, gauges)
// and statsd lines until an emitter takes them, with the statsd line format and its check. Absent
// unless a process installs one; network thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "flow/metrics/IMetric.h"
#include "flow/util/UID.h"

using MetricAttributes = std::vector<std::pair<std::string, std::string>>;

struct NumberPoint {
	double startTime = -1;
	double recordTime = 0;
	MetricAttributes attributes;
	std::variant<int64_t, double> value;
	uint32_t flags = 0;
};

struct SumRecord {
	std::string name;
	std::vector<NumberPoint> points;
	int32_t temporality = 2;
	bool monotonic = true;
};

struct HistogramPoint {
	double errorGuarantee = 0;
	MetricAttributes attributes;
	double startTime = 0;
	std::vector<uint32_t> buckets;
	double recordTime = 0;
	uint64_t bucketCount = 0;
	double sum = 0;
	double min = 0;
	double max = 0;
	uint32_t flags = 0;
};

struct HistogramRecord {
	std::string name;
	std::vector<HistogramPoint> points;
	int32_t temporality = 1;
};

struct GaugeRecord {
	std::string name;
	std::vector<NumberPoint> points;
};

struct UIDFirstHash {
	size_t operator()(const UID& id) const { return std::hash<uint64_t>()(id.first()); }
};

class MetricCollection {
public:
	// The installed collection, or null.
	static MetricCollection* get();
	static void install(MetricCollection* collection);

	std::unordered_map<UID, IMetric*, UIDFirstHash> map;
	std::unordered_map<UID, SumRecord, UIDFirstHash> sums;
	std::unordered_map<UID, HistogramRecord, UIDFirstHash> histograms;
	std::unordered_map<UID, GaugeRecord, UIDFirstHash> gauges;
	std::vector<std::string> statsdMessages;
};

// Whether exports happen now: a network exists, the knob's model is not none and a collection is
// installed.
MetricCollection* activeMetricCollection();

enum class StatsDMetric : int32_t { GAUGE = 0, COUNTER = 1 };

// "name:value|c" or "|g", then "|#k:v,#k:v" when tagged.
std::string createStatsdMessage(const std::string& name, StatsDMetric kind, const std::string& value,
                                const MetricAttributes& tags = {});
bool verifyStatsdMessage(const std::string& message);
bool isNumber(const std::string& text);
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

// One gauge value with the process's "ip" and "port" attributes, then any further attributes.
void addGaugePoint(const UID& id, const std::string& name, double value, const MetricAttributes& attributes = {});
