// The connect packet's bytes: golden packets for the address cases, the short form of old
// versions, the length and version checks, and the compatibility rule.
#include "qvnrpc/transport/ConnectPacket.h"

#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/trace/Trace.h"
#include "flow/actor/UnitTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const ConnectPacket& packet) {
	const auto array = packet.toBytes();
	return Bytes(array.begin(), array.end());
}

const NetworkAddress plainLocal(IPAddress(0x7F000001), 4500);
const NetworkAddress tlsLocal(IPAddress(0x7F000001), 4501, true, true);
const NetworkAddress plainPeer(IPAddress(0x0A000001), 4500);

IPAddress::IPv6Bytes loopbackV6() {
	IPAddress::IPv6Bytes v6{};
	v6[15] = 1;
	return v6;
}

} // namespace

TEST_CASE("/qvnrpc/ConnectPacket/goldenBytes") {
	const uint64_t id = 0x0102030405060708ULL;
	const ProtocolVersion version(0x0E7A00B073000000ULL);
	// length 40 | version with bit 60 | port | connection id | IPv4 | flags | IPv6
	const Bytes header = {0x28, 0, 0, 0, 0x00, 0x00, 0x00, 0x73, 0xB0, 0x00, 0x7A, 0x1E};
	const Bytes idBytes = {8, 7, 6, 5, 4, 3, 2, 1};
	struct Case {
		const char* name;
		NetworkAddressList local;
		Bytes portToIp6;
	};
	auto join = [&](std::initializer_list<Bytes> parts) {
		Bytes all;
		for (const Bytes& p : parts)
			all.insert(all.end(), p.begin(), p.end());
		return all;
	};
	const Bytes zero16(16, 0);
	const auto loopback = loopbackV6();
	const Bytes v6(loopback.begin(), loopback.end());
	const Case cases[] = {
	    {"IPv4", {plainLocal, {}}, join({{0x94, 0x11}, idBytes, {0x01, 0, 0, 0x7F}, {0, 0}, zero16})},
	    {"IPv6",
	     {NetworkAddress(IPAddress(loopbackV6()), 4502), {}},
	     join({{0x96, 0x11}, idBytes, {0, 0, 0, 0}, {1, 0}, v6})},
	    // TLS locally, plain peer, no secondary address: nothing to dial back.
	    {"TLS mismatch", {tlsLocal, {}}, join({{0, 0}, idBytes, {0, 0, 0, 0}, {0, 0}, zero16})},
	    // ... unless a plain secondary address exists.
	    {"TLS secondary", {tlsLocal, plainLocal}, join({{0x94, 0x11}, idBytes, {0x01, 0, 0, 0x7F}, {0, 0}, zero16})},
	};
	for (const Case& c : cases) {
		const Bytes written = bytesOf(ConnectPacket::make(c.local, plainPeer, id, version));
		const Bytes expected = join({header, c.portToIp6});
		if (written != expected) TraceEvent(SevError, "ConnectPacketBytesDiffer").detail("Case", c.name);
		ASSERT(written == expected);
		ASSERT_EQ(written.size(), size_t(44));
		const ConnectPacket read = ConnectPacket::parse(written.data(), written.data() + written.size());
		ASSERT(bytesOf(read) == written);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/ConnectPacket/readChecks") {
	const ProtocolVersion current(0x0E7A00B073000000ULL);
	const ProtocolVersion old(0x0E7A00B060000000ULL);
	auto packetBytes = [](ProtocolVersion version, uint32_t length) {
		ConnectPacket packet = ConnectPacket::make({plainLocal, {}}, plainPeer, 7, version);
		packet.connectPacketLength = length;
		Bytes bytes = bytesOf(packet);
		bytes.resize(length + 4);
		return bytes;
	};
	auto parse = [](const Bytes& bytes) { return ConnectPacket::parse(bytes.data(), bytes.data() + bytes.size()); };

	// The 26-byte form is read from an old version only.
	const Bytes shortOld = packetBytes(old, 22);
	const ConnectPacket fromOld = parse(shortOld);
	ASSERT(fromOld.canonicalAddress() == plainLocal && fromOld.flags == 0 && fromOld.connectionId == 7);
	ASSERT_EQ(errorCodeOf([&] { parse(packetBytes(current, 22)); }), error_code_serialization_failed);

	// A length above 40 is refused whatever follows.
	Bytes tooLong = packetBytes(current, 40);
	tooLong[0] = 41;
	tooLong.resize(45);
	ASSERT_EQ(errorCodeOf([&] { parse(tooLong); }), error_code_serialization_failed);

	// An invalid version is refused outright, not through an assertion a knob can switch off.
	ASSERT_EQ(errorCodeOf([&] { parse(packetBytes(ProtocolVersion(0x0E7A00A200060000ULL), 40)); }),
	          error_code_internal_error);

	// Fewer than 14 bytes never start parsing.
	const Bytes full = packetBytes(current, 40);
	ASSERT(!ConnectPacket::bufferedSize(full.data(), full.data() + 13).present());
	ASSERT_EQ(ConnectPacket::bufferedSize(full.data(), full.data() + 14).get(), int64_t(44));
	co_return Void();
}

TEST_CASE("/qvnrpc/ConnectPacket/compatibility") {
	const ProtocolVersion local(0x0E7A00B073000000ULL);
	struct Case {
		uint64_t peer;
		bool compatible;
	};
	const Case cases[] = {
	    {0x1E7A00B073000000ULL, true},  {0x1E7A00B07300FFFFULL, true}, // low 16 bits differ
	    {0x7E7A00B073000000ULL, true},                                 // other flag bits differ
	    {0x1E7A00B073010000ULL, false},                                // bit 16 differs
	    {0x0E7A00B073000000ULL, false},                                // no object-form flag
	    {0x1E7A00B074000000ULL, false},
	};
	for (const Case& c : cases) {
		ConnectPacket packet;
		packet.protocolVersion = ProtocolVersion(c.peer);
		ASSERT_EQ(packet.isCompatibleWith(local), c.compatible);
	}
	co_return Void();
}
