// Framing and cutting of packet frames. A message is serialized straight into the outgoing
// buffers behind a header reserved ahead and filled last; received frames are checked in the
// order that refuses a bad length before waiting for its payload.
#include "qvnrpc/transport/PacketFrame.h"

// The dispatching forms pick the widest vector unit of the machine at run time (the library's
// plain forms are built for the oldest x86-64); the streaming state lives on the stack.
#define XXH_STATIC_LINKING_ONLY
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "flow/memory/Arena.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/trace/Trace.h"

uint64_t frameChecksum(const uint8_t* bytes, size_t length) {
	return XXH3_64bits(bytes, length);
}

uint64_t frameChecksum(const PacketBuffer* first, int offset, int length) {
	if (offset + length <= first->bytes_written) return frameChecksum(first->data() + offset, size_t(length));
	XXH3_state_t state;
	XXH3_INITSTATE(&state);
	XXH3_64bits_reset(&state);
	for (const PacketBuffer* buffer = first; length > 0; buffer = buffer->next, offset = 0) {
		const int n = std::min(length, buffer->bytes_written - offset);
		XXH3_64bits_update(&state, buffer->data() + offset, size_t(n));
		length -= n;
	}
	return XXH3_64bits_digest(&state);
}

namespace {

// What the object writer's one allocation sets up: the header and token in place, and the
// message's bytes either in place or, for a small message that would straddle two buffers, in a
// spill area copied in afterwards.
struct FrameAllocation {
	UnsentPacketQueue* queue;
	UID token;
	bool tls;
	bool reliable;
	const NetworkAddress* destination;

	PacketWriter writer;
	ReservedSpan header;
	ReliablePacket* packet = nullptr;
	PacketBuffer* first = nullptr;
	int firstOffset = 0;
	Arena spillArena;
	uint8_t* spill = nullptr;
	int messageSize = 0;
};

// Messages at least this large that do not fit the last buffer start a new one (the last one's
// unused room is not sent) rather than being serialized aside and copied across the boundary:
// a second copy of the message costs more than the room left behind.
constexpr size_t ownBufferThreshold = 1024;

uint8_t* allocateFrame(size_t size, void* context) {
	auto& f = *static_cast<FrameAllocation*>(context);
	const int headerSize = frameHeaderSize(f.tls);
	const int64_t length = frameTokenSize + int64_t(size);
	const int64_t frameSize = headerSize + length;
	if (length > FLOW_KNOBS->PACKET_LIMIT || frameSize > INT_MAX) {
		// The peer would refuse the frame and drop the connection, and a reliable packet would be
		// resent for ever: refuse it here, before anything is queued.
		TraceEvent(SevError, "PacketLimitExceeded").detail("ToPeer", *f.destination).detail("Length", length);
		throw serialization_failed();
	}
	f.messageSize = int(size);

	PacketBuffer* buffer = f.queue->getWriteBuffer(int(frameSize));
	bool inPlace = buffer->bytesUnwritten() >= frameSize;
	if (!inPlace && size >= ownBufferThreshold) {
		PacketBuffer* own = PacketBuffer::create(int(frameSize));
		buffer->next = own;
		f.queue->unsent_last = own;
		buffer = own;
		inPlace = true;
	}

	if (f.reliable) f.packet = new ReliablePacket;
	f.first = buffer;
	f.firstOffset = buffer->bytes_written;
	f.writer.init(buffer, f.packet);
	f.writer.writeAhead(headerSize, &f.header);
	const uint64_t words[2] = {f.token.first(), f.token.second()};
	f.writer.serializeBytes(words, sizeof(words));
	if (inPlace) {
		ReservedSpan message;
		f.writer.writeAhead(int(size), &message);
		return message.begin;
	}
	f.spill = static_cast<uint8_t*>(f.spillArena.allocateAligned(int(size), 8));
	return f.spill;
}

void releaseNothing(void*) {}

} // namespace

FramedPacket writeFrame(UnsentPacketQueue& queue, const UID& token, const ISerializeSource& what, bool tls,
                        bool reliable, ProtocolVersion version, const NetworkAddress& destination) {
	FrameAllocation f{&queue, token, tls, reliable, &destination};
	ObjectWriter writer(allocateFrame, releaseNothing, &f, version);
	what.serializeObjectWriter(writer);
	if (f.spill) f.writer.serializeBytes(f.spill, f.messageSize);

	const int headerSize = frameHeaderSize(tls);
	FramedPacket framed;
	framed.lastBuffer = f.writer.finish();
	framed.length = f.writer.length() - headerSize;
	framed.reliable = f.packet;

	const uint32_t length = uint32_t(framed.length);
	f.header.writeAt(&length, sizeof(length), 0);
	if (!tls) {
		// The payload starts right after the header, which may itself straddle two buffers.
		const PacketBuffer* start = f.header.next ? f.first->next : f.first;
		const int offset = f.header.next ? headerSize - f.header.firstLength : f.firstOffset + headerSize;
		const uint64_t checksum = frameChecksum(start, offset, int(length));
		f.header.writeAt(&checksum, sizeof(checksum), sizeof(length));
	}
	if (framed.length > FLOW_KNOBS->PACKET_WARNING) {
		TraceEvent(SevWarn, "LargePacketSent")
		    .suppressRepeatsFor(1.0)
		    .detail("ToPeer", destination)
		    .detail("Length", framed.length)
		    .detail("Token", token)
		    .backtrace();
	}
	return framed;
}

Optional<CutFrame> cutFrame(const uint8_t* begin, const uint8_t* end, bool tls, const NetworkAddress& peer) {
	const int headerSize = frameHeaderSize(tls);
	if (end - begin < headerSize) return {};
	uint32_t length;
	std::memcpy(&length, begin, sizeof(length));
	if (int64_t(length) > FLOW_KNOBS->PACKET_LIMIT) {
		TraceEvent(SevError, "PacketLimitExceeded").detail("FromPeer", peer.toString()).detail("Length", length);
		throw platform_error();
	}
	const uint8_t* payload = begin + headerSize;
	if (end - payload < int64_t(length)) return {};
	if (length < uint32_t(frameTokenSize)) {
		TraceEvent(SevError, "PacketTooSmall").detail("FromPeer", peer.toString()).detail("Length", length);
		throw platform_error();
	}
	if (!tls) {
		uint64_t expected;
		std::memcpy(&expected, begin + sizeof(length), sizeof(expected));
		const uint64_t calculated = frameChecksum(payload, length);
		if (calculated != expected) {
			TraceEvent(SevWarnAlways, "ChecksumMismatchUnexp")
			    .detail("PacketChecksum", expected)
			    .detail("CalculatedChecksum", calculated);
			throw checksum_failed();
		}
	}
	uint64_t words[2];
	std::memcpy(words, payload, sizeof(words));
	return CutFrame{UID(words[0], words[1]), payload, length};
}
