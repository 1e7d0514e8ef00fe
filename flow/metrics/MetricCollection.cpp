// The installed metric collection, statsd lines and gauge points.
#include "flow/metrics/MetricCollection.h"

#include <cctype>

#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/net/NetworkAddress.h"

namespace {
MetricCollection* installedCollection = nullptr;
}

MetricCollection* MetricCollection::get() {
	return installedCollection;
}

void MetricCollection::install(MetricCollection* collection) {
	installedCollection = collection;
}

MetricCollection* activeMetricCollection() {
	if (!g_network || knobMetricsDataModel() == MetricsDataModel::none) return nullptr;
	return MetricCollection::get();
}

std::string createStatsdMessage(const std::string& name, StatsDMetric kind, const std::string& value,
                                const MetricAttributes& tags) {
	ASSERT(!name.empty());
	std::string message = name + ":" + value;
	if (kind == StatsDMetric::COUNTER) message += "|c";
	if (kind == StatsDMetric::GAUGE) message += "|g";
	if (!tags.empty()) {
		message += "|";
		for (size_t i = 0; i < tags.size(); ++i)
			message += (i ? ",#" : "#") + tags[i].first + ":" + tags[i].second;
	}
	return message;
}

bool isNumber(const std::string& text) {
	if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
	bool seenDot = false;
	for (size_t i = 1; i < text.size(); ++i) {
		if (text[i] == '.' && !seenDot)
			seenDot = true;
		else if (!std::isdigit(static_cast<unsigned char>(text[i])))
			return false;
	}
	return true;
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter) {
	std::vector<std::string> parts;
	size_t start = 0;
	for (size_t at; (at = text.find(delimiter, start)) != std::string::npos; start = at + delimiter.size())
		parts.push_back(text.substr(start, at - start));
	parts.push_back(text.substr(start));
	return parts;
}

bool verifyStatsdMessage(const std::string& message) {
	std::vector<std::string> parts = splitString(message, "|");
	if (parts.size() != 2 && parts.size() != 3) return false;
	std::vector<std::string> nameAndValue = splitString(parts[0], ":");
	if (nameAndValue.size() != 2 || !isNumber(nameAndValue[1])) return false;
	if (parts[1] != "c" && parts[1] != "g") return false;
	return parts.size() == 2 || (!parts[2].empty() && parts[2][0] == '#');
}

void addGaugePoint(const UID& id, const std::string& name, double value, const MetricAttributes& attributes) {
	MetricCollection* metrics = activeMetricCollection();
	if (!metrics) return;
	// The process's own address comes from the network once it publishes one; until then the default.
	NetworkAddress address;
	NumberPoint point{-1, now(), {}, value, 0};
	auto it = metrics->gauges.find(id);
	if (it == metrics->gauges.end()) it = metrics->gauges.emplace(id, GaugeRecord{name, {}}).first;
	it->second.points.push_back(std::move(point));
	MetricAttributes& last = it->second.points.back().attributes;
	last.emplace_back("ip", address.ip.toString());
	last.emplace_back("port", std::to_string(address.port));
	last.insert(last.end(), attributes.begin(), attributes.end());
}
