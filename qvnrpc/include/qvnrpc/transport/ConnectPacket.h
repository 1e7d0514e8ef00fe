// ConnectPacket: the first 44 bytes each side sends on a transport connection: its protocol
// version, the address it can be dialled back on and its transport's connection id. The reader
// judges compatibility from it; everything here checks the peer's bytes without assertions.
#pragma once

#include <array>
#include <cstdint>

#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"

struct ConnectPacket {
	static constexpr uint32_t writtenLength = 40;
	static constexpr int wireSize = writtenLength + 4;
	// A reader waits for this much (length, version and port) before looking at a packet.
	static constexpr int minimumPrefix = 14;
	// The short form, ending after the IPv4 address, from versions before this one.
	static constexpr uint64_t ipv6SupportVersion = 0x0E7A00B061030000ULL;
	static constexpr uint64_t flagIPv6 = 1;

	uint32_t connectPacketLength = 0;
	ProtocolVersion protocolVersion;
	uint16_t canonicalRemotePort = 0;
	uint64_t connectionId = 0;
	uint32_t canonicalRemoteIp4 = 0;
	uint16_t flags = 0;
	std::array<uint8_t, 16> canonicalRemoteIp6{};

	// The packet this process sends to `destination`: it advertises the local address whose TLS
	// kind matches the destination's, or nothing.
	static ConnectPacket make(const NetworkAddressList& local, const NetworkAddress& destination, uint64_t transportId,
	                          ProtocolVersion version);

	std::array<uint8_t, wireSize> toBytes() const;
	// The packet's total size once its first 14 bytes are buffered.
	static Optional<int64_t> bufferedSize(const uint8_t* begin, const uint8_t* end);
	// Parses exactly one packet: a length above 40 or a packet shorter than its fields is
	// serialization_failed; an invalid version internal_error.
	static ConnectPacket parse(const uint8_t* begin, const uint8_t* end);

	// Bit 60 set and the same version outside the low 16 and top 4 bits.
	bool isCompatibleWith(ProtocolVersion local) const;
	// The advertised address; its port is 0 when nothing was advertised.
	NetworkAddress canonicalAddress() const;
};
