// Host-name recognition and resolution. The two patterns of the grammar,
//   host name:  ^([\w\-]+\.?)+:([\d]+){1,}(:tls)?$
//   IPv4:       ^([\d]{1,3}\.?){4,}:([\d]+){1,}(:tls)?$
// are matched by hand: the nested quantifiers make a backtracking regex engine exponential (and
// recursive) on long texts that almost match, and connection strings come from files and users.
#include "flow/net/Hostname.h"

#include <string_view>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"

namespace {

constexpr std::string_view tlsSuffix = ":tls";

bool isWordOrHyphen(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isDigit(char c) {
	return c >= '0' && c <= '9';
}

// Splits "<name>:<digits>[:tls]" into its name part; false when the tail does not have that form.
bool splitNameFromPort(std::string_view text, std::string_view& name) {
	if (text.ends_with(tlsSuffix)) {
		std::string_view rest = text.substr(0, text.size() - tlsSuffix.size());
		if (splitNameFromPort(rest, name)) return true;
	}
	size_t digits = 0;
	while (digits < text.size() && isDigit(text[text.size() - 1 - digits]))
		++digits;
	if (digits == 0 || digits == text.size() || text[text.size() - 1 - digits] != ':') return false;
	name = text.substr(0, text.size() - 1 - digits);
	return true;
}

// One or more labels of the allowed characters, each followed by at most one dot.
bool isLabelSequence(std::string_view name, bool (*allowed)(char)) {
	if (name.empty() || name[0] == '.') return false;
	for (size_t i = 0; i < name.size(); ++i) {
		if (name[i] == '.') {
			if (name[i - 1] == '.') return false;
		} else if (!allowed(name[i])) {
			return false;
		}
	}
	return true;
}

bool matchesHostnamePattern(std::string_view text) {
	std::string_view name;
	return splitNameFromPort(text, name) && isLabelSequence(name, isWordOrHyphen);
}

// Groups of one to three digits can split any run of digits down to single digits, so four or
// more groups exist exactly when the name holds four or more digits.
bool matchesIPv4Pattern(std::string_view text) {
	std::string_view name;
	if (!splitNameFromPort(text, name) || !isLabelSequence(name, isDigit)) return false;
	size_t digits = 0;
	for (char c : name)
		digits += isDigit(c);
	return digits >= 4;
}

// One address of a resolver result, marked as coming from a host name.
NetworkAddress pickResolved(const std::vector<NetworkAddress>& addresses, bool isTLS) {
	if (addresses.empty()) throw lookup_failed();
	NetworkAddress address = INetworkConnections::pickOneAddress(addresses);
	address.flags = isTLS ? NetworkAddress::FLAG_TLS : 0;
	address.fromHostname = true;
	return address;
}

INetworkConnections& connections() {
	if (!g_networkConnections) throw lookup_failed();
	return *g_networkConnections;
}

Future<Optional<NetworkAddress>> resolveOnce(Hostname* self) {
	Optional<NetworkAddress> result;
	try {
		Future<std::vector<NetworkAddress>> lookup = connections().resolveTCPEndpoint(self->host, self->service);
		std::vector<NetworkAddress> addresses = co_await lookup;
		result = pickResolved(addresses, self->isTLS);
	} catch (...) {
		Error e = currentError();
		if (e.code() == error_code_operation_cancelled) throw;
	}
	co_return result;
}

Future<NetworkAddress> resolveUntilFound(Hostname* self) {
	double wait = FLOW_KNOBS->HOSTNAME_RESOLVE_INIT_INTERVAL;
	while (true) {
		Optional<NetworkAddress> address = co_await resolveOnce(self);
		if (address.present()) co_return address.get();
		co_await delay(wait);
		wait = std::min(2 * wait, FLOW_KNOBS->HOSTNAME_RESOLVE_MAX_INTERVAL);
	}
}

} // namespace

bool Hostname::isHostname(const std::string& text) {
	return !matchesIPv4Pattern(text) && matchesHostnamePattern(text);
}

Hostname Hostname::parse(const std::string& text) {
	if (text.empty() || !isHostname(text)) throw connection_string_invalid();
	std::string_view rest = text;
	bool tls = rest.size() > 4 && rest.ends_with(tlsSuffix);
	if (tls) rest.remove_suffix(tlsSuffix.size());
	size_t colon = rest.find(':');
	return Hostname(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1)), tls);
}

std::string Hostname::toString() const {
	return host + ":" + service + (isTLS ? ":tls" : "");
}

Future<Optional<NetworkAddress>> Hostname::resolve() {
	return resolveOnce(this);
}

Optional<NetworkAddress> Hostname::resolveBlocking() {
	try {
		return pickResolved(connections().resolveTCPEndpointBlocking(host, service), isTLS);
	} catch (...) {
		return Optional<NetworkAddress>();
	}
}

Future<NetworkAddress> Hostname::resolveWithRetry() {
	return resolveUntilFound(this);
}
