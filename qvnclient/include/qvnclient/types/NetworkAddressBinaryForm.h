// The binary form of NetworkAddress inside stored system values (worker registrations, the log
// server list), whose layout follows the protocol version the value was written with.
#pragma once

#include <cstdint>

#include "flow/net/NetworkAddress.h"
#include "flow/serialize/serialize.h"

template <>
struct BinaryForm<NetworkAddress> {
	// Versions masked to their upper bits, from which the layout grows.
	static constexpr uint64_t versionMask = 0x0FFFFFFFFFFF0000ULL;
	static constexpr uint64_t ipv6Version = 0x0E7A00B061030000ULL;
	static constexpr uint64_t hostnameVersion = 0x0E7A00B071010000ULL;

	template <class Ar>
	static void save(Ar& ar, const NetworkAddress& address) {
		binarySave(ar, uint8_t(address.ip.isV6()));
		if (address.ip.isV6())
			binarySave(ar, address.ip.toV6());
		else
			binarySave(ar, address.ip.toV4());
		binarySave(ar, address.port);
		binarySave(ar, address.flags);
		if (masked(ar) >= hostnameVersion) binarySave(ar, address.fromHostname);
	}

	template <class Ar>
	static void load(Ar& ar, NetworkAddress& address) {
		uint8_t isV6 = 0;
		if (masked(ar) >= ipv6Version) binaryLoad(ar, isV6);
		if (isV6) {
			IPAddress::IPv6Bytes bytes;
			binaryLoad(ar, bytes);
			address.ip = IPAddress(bytes);
		} else {
			uint32_t v4;
			binaryLoad(ar, v4);
			address.ip = IPAddress(v4);
		}
		binaryLoad(ar, address.port);
		binaryLoad(ar, address.flags);
		address.fromHostname = false;
		if (masked(ar) >= hostnameVersion) binaryLoad(ar, address.fromHostname);
	}

private:
	template <class Ar>
	static uint64_t masked(const Ar& ar) {
		return ar.protocolVersion().version() & versionMask;
	}
};
