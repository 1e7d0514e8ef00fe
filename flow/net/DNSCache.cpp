// The DNS cache and its text form.
#include "flow/net/DNSCache.h"

namespace {

// Cuts text at each separator; one separator at the very end adds no empty piece.
std::vector<std::string> splitDroppingOneTrailing(const std::string& text, char separator) {
	std::vector<std::string> pieces;
	size_t start = 0;
	while (start < text.size()) {
		size_t at = text.find(separator, start);
		if (at == std::string::npos) at = text.size();
		pieces.push_back(text.substr(start, at - start));
		start = at + 1;
	}
	return pieces;
}

} // namespace

Optional<std::vector<NetworkAddress>> DNSCache::find(const std::string& host, const std::string& service) const {
	auto it = entries.find(keyOf(host, service));
	if (it == entries.end()) return Optional<std::vector<NetworkAddress>>();
	return it->second;
}

void DNSCache::add(const std::string& host, const std::string& service, const std::vector<NetworkAddress>& addresses) {
	entries[keyOf(host, service)] = addresses;
}

void DNSCache::remove(const std::string& host, const std::string& service) {
	entries.erase(keyOf(host, service));
}

std::string DNSCache::toString() const {
	std::string text;
	for (const auto& [key, addresses] : entries) {
		if (!text.empty()) text += ';';
		text += key + ',';
		for (size_t i = 0; i < addresses.size(); ++i)
			text += (i ? "," : "") + addresses[i].toString();
	}
	return text;
}

DNSCache DNSCache::parseFromString(const std::string& text) {
	DNSCache cache;
	for (const std::string& piece : splitDroppingOneTrailing(text, ';')) {
		std::vector<std::string> fields = splitDroppingOneTrailing(piece, ',');
		std::vector<NetworkAddress> addresses;
		for (size_t i = 1; i < fields.size(); ++i)
			addresses.push_back(NetworkAddress::parse(fields[i]));
		cache.entries[fields.empty() ? std::string() : fields[0]] = std::move(addresses);
	}
	return cache;
}
