// The connect packet's byte layout: little-endian fields in a fixed order, zero where unused,
// with the IPv6 part present from the versions that know it.
#include "qvnrpc/transport/ConnectPacket.h"

#include <cstring>

#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"

namespace {

// Reads the fields in order from a byte range the peer sent, failing like every binary read.
class FieldReader {
public:
	FieldReader(const uint8_t* begin, const uint8_t* end) : cursor(begin), end(end) {}

	template <class T>
	T read() {
		T value;
		bytes(&value, sizeof(value));
		return value;
	}
	void bytes(void* out, size_t n) {
		if (size_t(end - cursor) < n) fail();
		std::memcpy(out, cursor, n);
		cursor += n;
	}

	[[noreturn]] static void fail() {
		TraceEvent(SevInfo, "SerializationFailed").backtrace();
		throw serialization_failed();
	}

private:
	const uint8_t* cursor;
	const uint8_t* end;
};

template <class T>
uint8_t* put(uint8_t* out, const T& value) {
	std::memcpy(out, &value, sizeof(value));
	return out + sizeof(value);
}

} // namespace

ConnectPacket ConnectPacket::make(const NetworkAddressList& local, const NetworkAddress& destination,
                                  uint64_t transportId, ProtocolVersion version) {
	ConnectPacket packet;
	Optional<NetworkAddress> advertised;
	if (local.address.isTLS() == destination.isTLS())
		advertised = local.address;
	else if (local.secondaryAddress.present())
		advertised = local.secondaryAddress;
	if (advertised.present()) {
		const NetworkAddress& address = advertised.get();
		packet.canonicalRemotePort = address.port;
		if (address.ip.isV6()) {
			packet.flags = flagIPv6;
			packet.canonicalRemoteIp6 = address.ip.toV6();
		} else {
			packet.canonicalRemoteIp4 = address.ip.toV4();
		}
	}
	packet.connectPacketLength = writtenLength;
	packet.protocolVersion = version.withObjectFormFlag();
	packet.connectionId = transportId;
	return packet;
}

std::array<uint8_t, ConnectPacket::wireSize> ConnectPacket::toBytes() const {
	std::array<uint8_t, wireSize> bytes{};
	uint8_t* out = bytes.data();
	out = put(out, connectPacketLength);
	out = put(out, protocolVersion.version());
	out = put(out, canonicalRemotePort);
	out = put(out, connectionId);
	out = put(out, canonicalRemoteIp4);
	out = put(out, flags);
	std::memcpy(out, canonicalRemoteIp6.data(), canonicalRemoteIp6.size());
	return bytes;
}

Optional<int64_t> ConnectPacket::bufferedSize(const uint8_t* begin, const uint8_t* end) {
	if (end - begin < minimumPrefix) return {};
	uint32_t length;
	std::memcpy(&length, begin, sizeof(length));
	return int64_t(length) + 4;
}

ConnectPacket ConnectPacket::parse(const uint8_t* begin, const uint8_t* end) {
	FieldReader reader(begin, end);
	ConnectPacket packet;
	packet.connectPacketLength = reader.read<uint32_t>();
	if (packet.connectPacketLength > writtenLength) FieldReader::fail();
	packet.protocolVersion = ProtocolVersion(reader.read<uint64_t>());
	// A peer's version is input like any other: refused here, whatever the assertion knobs say.
	if (!packet.protocolVersion.isValid()) {
		TraceEvent(SevWarnAlways, "InvalidConnectPacketVersion").detail("Version", packet.protocolVersion.version());
		throw internal_error();
	}
	packet.canonicalRemotePort = reader.read<uint16_t>();
	packet.connectionId = reader.read<uint64_t>();
	packet.canonicalRemoteIp4 = reader.read<uint32_t>();
	if ((packet.protocolVersion.version() & ProtocolVersion::compatibleMask) >= ipv6SupportVersion) {
		packet.flags = reader.read<uint16_t>();
		reader.bytes(packet.canonicalRemoteIp6.data(), packet.canonicalRemoteIp6.size());
	}
	return packet;
}

bool ConnectPacket::isCompatibleWith(ProtocolVersion local) const {
	return protocolVersion.hasObjectFormFlag() && protocolVersion.isCompatibleWith(local);
}

NetworkAddress ConnectPacket::canonicalAddress() const {
	const IPAddress ip = (flags & flagIPv6) ? IPAddress(canonicalRemoteIp6) : IPAddress(canonicalRemoteIp4);
	return NetworkAddress(ip, canonicalRemotePort);
}
