// AddressExclusion: one excluded server address, the unit of the exclude and include commands and
// of the excluded- and failed-server keys, whose text form is stored in those keys.
#pragma once

#include <cstdint>
#include <string>

#include "flow/net/NetworkAddress.h"
#include "flow/memory/StringRef.h"
#include "flow/trace/Traceable.h"
#include "qvnrpc/transport/AddressWireForm.h"

struct AddressExclusion {
	IPAddress ip;
	// 0: every port of the address.
	int32_t port = 0;

	AddressExclusion() = default;
	explicit AddressExclusion(const IPAddress& ip, int32_t port = 0) : ip(ip), port(port) {}

	bool anyPort() const { return port == 0; }
	// The zero address with port 0: what unusable text parses to, and "every mark" to include.
	bool isEmpty() const { return !ip.isValid() && port == 0; }
	bool isValid() const { return !isEmpty(); }

	// The address alone for port 0, else "%s:%d" ("[%s]:%d" for IPv6) with the port as 16 bits.
	std::string toString() const;
	// A bare address (port 0) or an address with a port. Never throws: text with a ":tls" suffix,
	// or text that does not parse, traces "AddressExclusionParseError" and gives the empty value.
	static AddressExclusion parse(StringRef text);

	bool operator==(const AddressExclusion& other) const { return ip == other.ip && port == other.port; }
	// By address (every IPv4 before every IPv6), then by port.
	bool operator<(const AddressExclusion& other) const { return ip == other.ip ? port < other.port : ip < other.ip; }

	// In messages a table of the address (the IP form of a network address) and the port.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, ip, port);
	}
};

template <>
struct Traceable<AddressExclusion> {
	static constexpr bool value = true;
	static std::string toString(const AddressExclusion& exclusion) { return exclusion.toString(); }
};
