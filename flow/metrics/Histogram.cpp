// Histogram buckets, the registry, the "Histogram" event and the text chart.
#include "flow/metrics/Histogram.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"

Reference<HistogramRegistry> getHistogramRegistry() {
	static Reference<HistogramRegistry> registry = makeReference<HistogramRegistry>();
	return registry;
}

Reference<Histogram> Histogram::getHistogram(const std::string& group, const std::string& op, Unit unit,
                                             uint32_t lowerBound, uint32_t upperBound) {
	Reference<HistogramRegistry> registry = getHistogramRegistry();
	if (Histogram* existing = registry->find(group + ":" + op)) return Reference<Histogram>::addRef(existing);
	return Reference<Histogram>(new Histogram(registry, group, op, unit, lowerBound, upperBound));
}

Histogram::Histogram(Reference<HistogramRegistry> registry, std::string group, std::string op, Unit unit,
                     uint32_t lowerBound, uint32_t upperBound)
    : groupName(std::move(group)),
      opName(std::move(op)),
      unit(unit),
      registry(std::move(registry)),
      lowerBound(lowerBound),
      upperBound(upperBound) {
	UNSTOPPABLE_ASSERT(unit <= Unit::MAXHISTOGRAMUNIT);
	UNSTOPPABLE_ASSERT(upperBound >= lowerBound);
	this->registry->add(this);
}

Histogram::~Histogram() {
	registry->remove(this);
}

void Histogram::sampleLinear(uint32_t value) {
	// An empty range has one place to go.
	double span = upperBound > lowerBound ? double(upperBound - lowerBound) : 1.0;
	double scaled = (double(std::min(value, upperBound)) - double(lowerBound)) * 31.0 / span;
	UNSTOPPABLE_ASSERT(scaled >= 0 && scaled < 32 && "idx < 32 && idx >= 0");
	++buckets[size_t(scaled)];
}

const char* Histogram::unitName(Unit unit) {
#define QVN_HISTOGRAM_UNIT_NAME(name, text) text,
	static constexpr const char* names[] = {QVN_HISTOGRAM_UNITS(QVN_HISTOGRAM_UNIT_NAME)};
#undef QVN_HISTOGRAM_UNIT_NAME
	return names[size_t(unit)];
}

std::string Histogram::bucketLabel(int i) const {
	char label[64];
	uint64_t edge = uint64_t(2) << i;
	switch (unit) {
	case Unit::milliseconds:
		snprintf(label, sizeof(label), "LessThan%u.%03u", unsigned(edge / 1000), unsigned(edge % 1000));
		break;
	case Unit::bytes:
	case Unit::bytes_per_second:
		snprintf(label, sizeof(label), "LessThan%" PRIu64, edge);
		break;
	case Unit::percentage:
		snprintf(label, sizeof(label), "LessThan%f", (i + 1) * 0.04);
		break;
	case Unit::countLinear:
		snprintf(label, sizeof(label), "LessThan%" PRIu64, uint64_t((upperBound - lowerBound) / 31.0 * (i + 1)));
		break;
	case Unit::MAXHISTOGRAMUNIT:
		snprintf(label, sizeof(label), "Default%u", unsigned(i));
		break;
	}
	return label;
}

void Histogram::report(double elapsed) {
	if (std::all_of(buckets.begin(), buckets.end(), [](uint32_t c) { return c == 0; })) return;
	TraceEvent event("Histogram");
	event.detail("Group", groupName).detail("Op", opName).detail("Unit", unitName(unit));
	if (elapsed > 0) event.detail("Elapsed", elapsed);
	uint64_t total = 0;
	for (int i = 0; i < bucketCount; ++i) {
		if (!buckets[i]) continue;
		total += buckets[i];
		event.detail(bucketLabel(i).c_str(), buckets[i]);
	}
	event.detail("TotalCount", total);
	event.log();
	clear();
}

void HistogramRegistry::add(Histogram* histogram) {
	if (histograms.count(histogram->key())) {
		TraceEvent(SevError, "HistogramDoubleRegistered")
		    .detail("group", histogram->group())
		    .detail("op", histogram->op());
		UNSTOPPABLE_ASSERT(false);
	}
	histograms[histogram->key()] = histogram;
}

void HistogramRegistry::remove(Histogram* histogram) {
	if (!histograms.count(histogram->key()))
		TraceEvent(SevError, "HistogramNotRegistered")
		    .detail("group", histogram->group())
		    .detail("op", histogram->op());
	size_t count = histograms.erase(histogram->key());
	ASSERT(count == 1);
}

Histogram* HistogramRegistry::find(const std::string& key) const {
	auto it = histograms.find(key);
	return it == histograms.end() ? nullptr : it->second;
}

void HistogramRegistry::reportAll(double elapsed) {
	for (auto& [key, histogram] : histograms)
		histogram->report(elapsed);
}

void HistogramRegistry::clearAll() {
	for (auto& [key, histogram] : histograms)
		histogram->clear();
}

std::string renderChart(const Histogram& histogram) {
	const auto& buckets = histogram.allBuckets();
	uint32_t total = 0;
	for (uint32_t count : buckets)
		total += count;
	std::array<double, Histogram::bucketCount> percent{};
	double top = 0;
	for (int i = 0; i < Histogram::bucketCount; ++i) {
		percent[i] = total ? buckets[i] * 100.0 / total : 0;
		top = std::max(top, percent[i]);
	}
	std::string chart = "Total Inputs: " + std::to_string(total) + "\nPercent\n";
	double step = top < 20 ? 1.0 : top / 20;
	int rows = int(std::min(top, 20.0));
	char level[16];
	for (int r = rows; r >= 1; --r) {
		double edge = r * step;
		snprintf(level, sizeof(level), "%6.2f ", edge);
		chart += level;
		chart += "├";
		for (double p : percent)
			chart += p > edge ? "---███" : p > edge - step * 0.25 ? "---▄▄▄" : "------";
		chart += "--- \n";
	}
	chart += "  0.00 └";
	for (double p : percent)
		chart += p > step * 0.25 ? "---▀▀▀" : "------";
	chart += "--- \n         ";
	for (int i = 0; i < Histogram::bucketCount; ++i) {
		char label[16];
		snprintf(label, sizeof(label), "  B%-6d", i);
		chart += label;
	}
	return chart + "\n";
}
