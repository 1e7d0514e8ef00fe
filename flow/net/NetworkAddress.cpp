// Address texts: printing through inet_ntop and the parser of the cluster-file grammar.
#include "flow/net/NetworkAddress.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "flow/actor/Error.h"

namespace {

// The low 16 bits of a port number, as the grammar keeps them.
uint16_t lowPortBits(long value) {
	return uint16_t(uint32_t(value) & 0xffff);
}

NetworkAddress parseIPv4WithPort(const std::string& text) {
	int a, b, c, d, port, consumed = 0;
	if (sscanf(text.c_str(), "%d.%d.%d.%d:%d%n", &a, &b, &c, &d, &port, &consumed) < 5 ||
	    size_t(consumed) != text.size())
		throw connection_string_invalid();
	uint32_t ip = (uint32_t(a) << 24) + (uint32_t(b) << 16) + (uint32_t(c) << 8) + uint32_t(d);
	return NetworkAddress(IPAddress(ip), lowPortBits(port));
}

NetworkAddress parseBracketed(const std::string& text) {
	size_t close = text.find(']');
	if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
		throw connection_string_invalid();
	const char* portText = text.c_str() + close + 2;
	char* end = nullptr;
	errno = 0;
	long port = strtol(portText, &end, 10);
	if (end == portText || errno == ERANGE || port < INT_MIN || port > INT_MAX) throw connection_string_invalid();
	Optional<IPAddress> ip = IPAddress::parse(text.substr(1, close - 1));
	if (!ip.present()) throw connection_string_invalid();
	return NetworkAddress(ip.get(), lowPortBits(port));
}

} // namespace

bool IPAddress::isValid() const {
	if (isV4()) return toV4() != 0;
	for (uint8_t byte : toV6())
		if (byte) return true;
	return false;
}

std::string IPAddress::toString() const {
	if (isV4()) {
		uint32_t v = toV4();
		char text[16];
		snprintf(text, sizeof(text), "%d.%d.%d.%d", int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff),
		         int(v & 0xff));
		return text;
	}
	char text[INET6_ADDRSTRLEN];
	inet_ntop(AF_INET6, toV6().data(), text, sizeof(text));
	return text;
}

Optional<IPAddress> IPAddress::parse(const std::string& text) {
	std::string v6Text = text;
	size_t zone = v6Text.find('%');
	bool v6Fits = true;
	if (zone != std::string::npos) {
		v6Text.resize(zone);
		v6Fits = v6Text.size() <= 63;
	}
	IPv6Bytes v6;
	if (v6Fits && inet_pton(AF_INET6, v6Text.c_str(), v6.data()) == 1) return IPAddress(v6);
	in_addr v4;
	if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return IPAddress(ntohl(v4.s_addr));
	return Optional<IPAddress>();
}

bool IPAddress::operator<(const IPAddress& other) const {
	if (isV6() != other.isV6()) return !isV6();
	if (isV4()) return toV4() < other.toV4();
	return toV6() < other.toV6();
}

bool NetworkAddress::operator<(const NetworkAddress& other) const {
	if (flags != other.flags) return flags < other.flags;
	if (!(ip == other.ip)) return ip < other.ip;
	return port < other.port;
}

std::string formatIpPort(const IPAddress& ip, uint16_t port) {
	return (ip.isV6() ? "[" + ip.toString() + "]" : ip.toString()) + ":" + std::to_string(port);
}

std::string NetworkAddress::toString() const {
	return formatIpPort(ip, port) + (isTLS() ? ":tls" : "") + (fromHostname ? "(fromHostname)" : "");
}

NetworkAddress NetworkAddress::parse(const std::string& text) {
	static constexpr std::string_view hostnameMark = "(fromHostname)";
	static constexpr std::string_view tlsSuffix = ":tls";
	if (text.empty()) throw connection_string_invalid();
	std::string copy = text;
	bool fromHostname = false;
	if (copy.size() >= hostnameMark.size()) {
		size_t mark = copy.find(hostnameMark);
		if (mark != std::string::npos) {
			copy.resize(mark);
			fromHostname = true;
		}
	}
	bool isTLS = copy.size() >= 5 && copy.ends_with(tlsSuffix);
	if (isTLS) copy.resize(copy.size() - tlsSuffix.size());
	NetworkAddress address = !copy.empty() && copy[0] == '[' ? parseBracketed(copy) : parseIPv4WithPort(copy);
	address.flags = isTLS ? FLAG_TLS : 0;
	address.fromHostname = fromHostname;
	return address;
}

Optional<NetworkAddress> NetworkAddress::parseOptional(const std::string& text) {
	try {
		return NetworkAddress::parse(text);
	} catch (Error& e) {
		if (e.code() != error_code_connection_string_invalid) throw;
		return Optional<NetworkAddress>();
	}
}

std::vector<NetworkAddress> NetworkAddress::parseList(const std::string& text) {
	std::vector<NetworkAddress> addresses;
	size_t start = 0;
	while (start < text.size()) {
		size_t comma = text.find(',', start);
		if (comma == std::string::npos) comma = text.size();
		addresses.push_back(parse(text.substr(start, comma - start)));
		start = comma + 1;
	}
	return addresses;
}

std::string ipv4ListText(const std::vector<uint32_t>& addresses) {
	return ipAddressListText(std::vector<IPAddress>(addresses.begin(), addresses.end()));
}

std::string ipAddressListText(const std::vector<IPAddress>& addresses) {
	std::string text;
	for (size_t i = 0; i < addresses.size(); ++i)
		text += (i ? " " : "") + addresses[i].toString();
	return text;
}
