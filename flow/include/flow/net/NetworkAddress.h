// IPAddress, NetworkAddress and NetworkAddressList: the value types that name every peer,
// listener and coordinator, with their order (they key ordered maps) and their text forms as they
// appear in cluster files, connection strings, trace events and the DNS cache text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "flow/util/Optional.h"
#include "flow/trace/Traceable.h"

class IPAddress {
public:
	using IPv6Bytes = std::array<uint8_t, 16>;

	IPAddress() : address(uint32_t(0)) {}
	explicit IPAddress(uint32_t v4) : address(v4) {}
	explicit IPAddress(const IPv6Bytes& v6) : address(v6) {}

	bool isV6() const { return std::holds_alternative<IPv6Bytes>(address); }
	bool isV4() const { return !isV6(); }
	bool isValid() const;
	// Host order, first dotted octet most significant.
	uint32_t toV4() const { return std::get<uint32_t>(address); }
	// Network order.
	const IPv6Bytes& toV6() const { return std::get<IPv6Bytes>(address); }

	// Dotted quad, or inet_ntop's IPv6 text without a zone.
	std::string toString() const;
	// IPv6 (a "%zone" suffix is dropped) or else a dotted quad; empty when neither.
	static Optional<IPAddress> parse(const std::string& text);

	bool operator==(const IPAddress& other) const { return address == other.address; }
	// Every IPv4 address before every IPv6 address.
	bool operator<(const IPAddress& other) const;

private:
	std::variant<uint32_t, IPv6Bytes> address;
};

struct NetworkAddress {
	static constexpr uint16_t FLAG_PRIVATE = 1;
	static constexpr uint16_t FLAG_TLS = 2;

	IPAddress ip;
	uint16_t port = 0;
	uint16_t flags = FLAG_PRIVATE;
	bool fromHostname = false;

	NetworkAddress() = default;
	NetworkAddress(const IPAddress& ip, uint16_t port, bool isPublic = true, bool isTLS = false,
	               bool fromHostname = false)
	    : ip(ip),
	      port(port),
	      flags((isPublic ? 0 : FLAG_PRIVATE) | (isTLS ? FLAG_TLS : 0)),
	      fromHostname(fromHostname) {}

	bool isTLS() const { return flags & FLAG_TLS; }
	bool isPublic() const { return !(flags & FLAG_PRIVATE); }
	bool isValid() const { return ip.isValid() || port != 0; }

	// "a.b.c.d:port" or "[v6]:port", then ":tls", then "(fromHostname)".
	std::string toString() const;
	// Throws connection_string_invalid for any malformed text.
	static NetworkAddress parse(const std::string& text);
	static Optional<NetworkAddress> parseOptional(const std::string& text);
	// Comma-separated; one trailing comma is ignored.
	static std::vector<NetworkAddress> parseList(const std::string& text);

	// fromHostname takes no part in equality or order.
	bool operator==(const NetworkAddress& other) const {
		return ip == other.ip && port == other.port && flags == other.flags;
	}
	bool operator<(const NetworkAddress& other) const;
};

struct NetworkAddressList {
	NetworkAddress address;
	Optional<NetworkAddress> secondaryAddress;

	bool operator==(const NetworkAddressList& other) const {
		return address == other.address && secondaryAddress == other.secondaryAddress;
	}
};

// "%s:%d" for IPv4, "[%s]:%d" for IPv6.
std::string formatIpPort(const IPAddress& ip, uint16_t port);
// Blank-separated texts.
std::string ipv4ListText(const std::vector<uint32_t>& addresses);
std::string ipAddressListText(const std::vector<IPAddress>& addresses);

template <>
struct Traceable<IPAddress> {
	static constexpr bool value = true;
	static std::string toString(const IPAddress& ip) { return ip.toString(); }
};

template <>
struct Traceable<NetworkAddress> {
	static constexpr bool value = true;
	static std::string toString(const NetworkAddress& address) { return address.toString(); }
};
