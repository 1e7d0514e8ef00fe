// Metric keys, the roll and back-pressure rules of the time-series collection, and block texts.
#include "flow/metrics/TDMetric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "flow/actor/Assert.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/util/BigEndian.h"

namespace {

TDMetricCollection* installedCollection = nullptr;

std::string_view viewOf(StringRef s) {
	return std::string_view(reinterpret_cast<const char*>(s.begin()), size_t(s.size()));
}

void appendNamePart(std::string& key, const MetricKeyRef& ref) {
	appendTupleBytes(key, ref.name.name);
	appendTupleBytes(key, ref.name.type);
	appendTupleBytes(key, ref.instance);
	appendTupleBytes(key, ref.name.id);
}

} // namespace

bool MetricNameRef::operator<(const MetricNameRef& other) const {
	return std::tie(type, name, id) < std::tie(other.type, other.name, other.id);
}

void appendTupleBytes(std::string& key, StringRef bytes) {
	key += '\x01';
	key.append(viewOf(bytes));
	key += '\x00';
}

void appendTupleInteger(std::string& key, int64_t value) {
	if (value == 0) {
		key += '\x14';
		return;
	}
	uint64_t magnitude = value > 0 ? uint64_t(value) : uint64_t(0) - uint64_t(value);
	int n = 0;
	for (uint64_t m = magnitude; m; m >>= 8)
		++n;
	key += char(value > 0 ? 0x14 + n : 0x14 - n);
	// Negative values are written as the last n bytes of value - 1, in two's complement.
	uint8_t bytes[8];
	writeBigEndian(bytes, value > 0 ? magnitude : uint64_t(value) - 1, n);
	key.append(reinterpret_cast<const char*>(bytes), size_t(n));
}

std::string MetricKeyRef::packLatestKey() const {
	std::string key(viewOf(prefix));
	appendTupleBytes(key, "TDMetricsLastValue"_sr);
	appendNamePart(key, *this);
	return key;
}

std::string MetricKeyRef::packDataKey(int64_t block) const {
	std::string key(viewOf(prefix));
	appendTupleBytes(key, isField() ? "TDFieldData"_sr : "TDMetricData"_sr);
	appendNamePart(key, *this);
	if (isField()) {
		appendTupleBytes(key, fieldName);
		appendTupleBytes(key, fieldType);
	}
	appendTupleInteger(key, int64_t(level));
	if (block >= 0) appendTupleInteger(key, block);
	return key;
}

std::string MetricKeyRef::packFieldRegKey() const {
	ASSERT(isField());
	std::string key(viewOf(prefix));
	appendTupleBytes(key, "TDFields"_sr);
	appendTupleBytes(key, name.name);
	appendTupleBytes(key, name.type);
	appendTupleBytes(key, fieldName);
	appendTupleBytes(key, fieldType);
	return key;
}

TDMetricCollection* TDMetricCollection::get() {
	return installedCollection;
}

void TDMetricCollection::install(TDMetricCollection* collection) {
	installedCollection = collection;
}

bool TDMetricCollection::canLog(uint64_t level) const {
	uint64_t backlog = rollTimes.size();
	uint64_t start = uint64_t(FLOW_KNOBS->METRIC_LIMIT_START_QUEUE_SIZE);
	if (backlog < start) return true;
	return (backlog - start) / uint64_t(FLOW_KNOBS->METRIC_LIMIT_RESPONSE_FACTOR) < level;
}

void TDMetricCollection::checkRoll(uint64_t t, int64_t usedBytes) {
	currentTimeBytes += usedBytes;
	if (currentTimeBytes <= 1000000) return;
	CODE_PROBE(true, "metrics were rolled", probe::decoration::Rare);
	currentTimeBytes = 0;
	rollTimes.push_back(t);
	for (auto& [name, metric] : metricMap)
		metric->rollMetric(t);
	rolled.trigger();
}

uint64_t drawMetricLevel() {
	uint64_t top = uint64_t(FLOW_KNOBS->MAX_METRIC_LEVEL - 1);
	double r = deterministicRandom()->uniform01();
	if (r == 0) return top;
	return std::min(top, uint64_t(std::log(1 / r) / FLOW_KNOBS->METRIC_LEVEL_DIVISOR));
}

std::string MetricData::toString() const {
	char text[160];
	snprintf(text, sizeof(text), "MetricData(addr=%p start=%llu appendStart=%llu rollTime=%llu writerLen=%d)",
	         static_cast<const void*>(this), static_cast<unsigned long long>(start),
	         static_cast<unsigned long long>(appendStart), static_cast<unsigned long long>(rollTime),
	         int(writer.size()));
	return text;
}

std::string reduceFileName(const std::string& path) {
	size_t slash = path.find_last_of("/\\");
	std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	static constexpr std::string_view hexDigits = "0123456789abcdef";
	std::string reduced;
	size_t i = 0;
	while (i < name.size()) {
		size_t end = i;
		while (end < name.size() && hexDigits.find(name[end]) != std::string_view::npos)
			++end;
		if (end - i < 8) reduced.append(name, i, std::max(end - i, size_t(1)));
		i = std::max(end, i + 1);
	}
	return reduced;
}
