// Packet frames, the unit of every transport connection after its connect packet: a 32-bit
// payload length, on connections without TLS an XXH3-64 checksum of the payload, then the payload
// (the 16-byte destination token and one object-form message). writeFrame lays a frame into a
// peer's outgoing buffers; cutFrame takes one off received bytes, checking everything a peer sent.
#pragma once

#include <cstdint>

#include "flow/net/Net2Packet.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/UID.h"
#include "qvnrpc/rpc/SerializeSource.h"

constexpr int frameHeaderSize(bool tls) {
	return tls ? 4 : 12;
}

inline constexpr int frameTokenSize = 16;

// XXH3-64, seed 0, of contiguous bytes.
uint64_t frameChecksum(const uint8_t* bytes, size_t length);
// The same over `length` bytes that start at `offset` in `first` and continue along its chain.
uint64_t frameChecksum(const PacketBuffer* first, int offset, int length);

struct FramedPacket {
	// Token plus message bytes.
	int64_t length = 0;
	// The buffer holding the frame's last byte: the queue's new write buffer.
	PacketBuffer* lastBuffer = nullptr;
	ReliablePacket* reliable = nullptr;
};

// Frames one message after the last byte of `queue`, written once in place (small messages that
// do not fit the last buffer's room are copied across the boundary). A payload above PACKET_LIMIT
// is refused before anything is queued: serialization_failed and "PacketLimitExceeded". The caller links lastBuffer and
// the reliable packet into its peer.
FramedPacket writeFrame(UnsentPacketQueue& queue, const UID& token, const ISerializeSource& what, bool tls,
                        bool reliable, ProtocolVersion version, const NetworkAddress& destination);

struct CutFrame {
	UID token;
	// The whole payload (token first) and the bytes after it.
	const uint8_t* payload = nullptr;
	uint32_t length = 0;
	const uint8_t* end() const { return payload + length; }
};

// The frame at `begin` when all of it is buffered, else nothing. A length above PACKET_LIMIT
// fails with platform_error as soon as the header is in; a payload shorter than a token with
// platform_error; a wrong checksum with checksum_failed.
Optional<CutFrame> cutFrame(const uint8_t* begin, const uint8_t* end, bool tls, const NetworkAddress& peer);
