// Parsing, printing and host-name resolution of connection strings.
#include "qvnclient/connection/ClusterConnectionString.h"

#include <set>

#include "flow/actor/Actor.h"
#include "flow/util/Format.h"

namespace {

bool isAsciiAlnum(uint8_t c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Blanks go wherever they stand; "#" hides the rest of its line, the line end included.
std::string stripBlanksAndComments(const std::string& text) {
	std::string out;
	out.reserve(text.size());
	bool inComment = false;
	for (char c : text) {
		if (inComment) {
			if (c == '\n' || c == '\r') inComment = false;
		} else if (c == '#') {
			inComment = true;
		} else if (c != '\t' && c != '\n' && c != '\r' && c != ' ') {
			out += c;
		}
	}
	return out;
}

template <class T>
void throwOnDuplicate(const std::vector<T>& entries) {
	std::set<T> seen;
	for (const T& entry : entries)
		if (!seen.insert(entry).second) throw connection_string_invalid();
}

// The host names are held by value: the string the resolution started from may go first.
Future<std::vector<NetworkAddress>> resolveAll(std::vector<NetworkAddress> listed, std::vector<Hostname> hosts) {
	std::vector<Future<Optional<NetworkAddress>>> lookups;
	lookups.reserve(hosts.size());
	for (Hostname& host : hosts)
		lookups.push_back(host.resolve());
	std::set<NetworkAddress> all(listed.begin(), listed.end());
	for (Future<Optional<NetworkAddress>>& lookup : lookups) {
		Optional<NetworkAddress> address = co_await lookup;
		if (address.present()) all.insert(address.get());
	}
	co_return std::vector<NetworkAddress>(all.begin(), all.end());
}

} // namespace

ClusterConnectionString::ClusterConnectionString(const std::string& text) {
	const std::string stripped = stripBlanksAndComments(text);
	size_t at = stripped.find('@');
	if (stripped.empty() || at == std::string::npos) throw connection_string_invalid();
	parseClusterKey(stripped.substr(0, at));

	std::set<Hostname> seenHosts;
	std::set<NetworkAddress> seenAddresses;
	size_t begin = at + 1;
	while (true) {
		size_t comma = stripped.find(',', begin);
		const std::string element =
		    stripped.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
		if (Hostname::isHostname(element)) {
			Hostname host = Hostname::parse(element);
			if (!seenHosts.insert(host).second) throw connection_string_invalid();
			hostnames.push_back(std::move(host));
		} else {
			NetworkAddress address = NetworkAddress::parse(element);
			if (!seenAddresses.insert(address).second) throw connection_string_invalid();
			coords.push_back(address);
		}
		if (comma == std::string::npos) break;
		begin = comma + 1;
	}
}

ClusterConnectionString::ClusterConnectionString(const std::vector<NetworkAddress>& coordinators, Key key)
    : coords(coordinators) {
	throwOnDuplicate(coords);
	parseClusterKey(key.toString());
}

ClusterConnectionString::ClusterConnectionString(const std::vector<Hostname>& hosts, Key key) : hostnames(hosts) {
	throwOnDuplicate(hostnames);
	parseClusterKey(key.toString());
}

void ClusterConnectionString::parseClusterKey(const std::string& key) {
	size_t colon = key.find(':');
	if (colon == std::string::npos) throw connection_string_invalid();
	for (size_t i = 0; i < colon; ++i)
		if (!isAsciiAlnum(key[i]) && key[i] != '_') throw connection_string_invalid();
	for (size_t i = colon + 1; i < key.size(); ++i)
		if (!isAsciiAlnum(key[i])) throw connection_string_invalid();
	clusterKeyText = Key(StringRef(key));
	descriptionText = Key(StringRef(key).substr(0, int(colon)));
}

std::string ClusterConnectionString::toString() const {
	std::string text = clusterKeyText.toString() + "@";
	bool first = true;
	auto separate = [&] {
		if (!first) text += ',';
		first = false;
	};
	for (const NetworkAddress& address : coords) {
		separate();
		text += address.toString();
	}
	for (const Hostname& host : hostnames) {
		separate();
		text += host.toString();
	}
	return text;
}

Future<std::vector<NetworkAddress>> ClusterConnectionString::tryResolveHostnames() const {
	return resolveAll(coords, hostnames);
}

std::string ClusterConnectionString::getErrorString(const std::string& text, const Error& e) {
	const char* form = e.code() == error_code_connection_string_invalid
	                       ? "Invalid connection string `%s: %d %s"
	                       : "Unexpected error parsing connection string `%s: %d %s";
	return format(form, text.c_str(), e.code(), e.what());
}
