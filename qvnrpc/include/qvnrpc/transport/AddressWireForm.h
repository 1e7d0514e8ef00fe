// The object form of IPAddress, NetworkAddress and NetworkAddressList, which travel inside every
// serialized Endpoint: an address is a table of its IP (a union of a 32-bit IPv4 value and a
// 16-byte IPv6 vector), port, flags and host-name mark.
#pragma once

#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include "flow/net/Hostname.h"
#include "flow/net/NetworkAddress.h"
#include "flow/serialize/ObjectSerializerTraits.h"
#include "flow/serialize/Serializer.h"

template <>
struct SerializeTraits<IPAddress> {
	using Wire = std::variant<uint32_t, std::vector<uint8_t>>;

	template <class Ar>
	static void serialize(Ar& ar, IPAddress& ip) {
		if constexpr (Ar::isDeserializing) {
			Wire wire;
			serializer(ar, wire);
			ip = fromWire(wire);
		} else {
			Wire wire = toWire(ip);
			serializer(ar, wire);
		}
	}

	static Wire toWire(const IPAddress& ip) {
		if (ip.isV4()) return Wire(std::in_place_index<0>, ip.toV4());
		const auto& bytes = ip.toV6();
		return Wire(std::in_place_index<1>, std::vector<uint8_t>(bytes.begin(), bytes.end()));
	}

	// The bytes come from a peer: an IPv6 vector of any other length is malformed.
	static IPAddress fromWire(const Wire& wire) {
		if (wire.index() == 0) return IPAddress(std::get<0>(wire));
		const auto& bytes = std::get<1>(wire);
		IPAddress::IPv6Bytes v6{};
		if (bytes.size() != v6.size()) failMalformedObjectMessage("IPv6 address is not 16 bytes");
		std::memcpy(v6.data(), bytes.data(), v6.size());
		return IPAddress(v6);
	}
};

template <>
struct SerializeTraits<NetworkAddress> {
	template <class Ar>
	static void serialize(Ar& ar, NetworkAddress& address) {
		serializer(ar, address.ip, address.port, address.flags, address.fromHostname);
	}
};

template <>
struct SerializeTraits<NetworkAddressList> {
	template <class Ar>
	static void serialize(Ar& ar, NetworkAddressList& list) {
		serializer(ar, list.address, list.secondaryAddress);
	}
};

// A host name travels as a table of its host text, service text and TLS flag.
template <>
struct SerializeTraits<Hostname> {
	template <class Ar>
	static void serialize(Ar& ar, Hostname& hostname) {
		serializer(ar, hostname.host, hostname.service, hostname.isTLS);
	}
};
