// Packet frames by example: golden bytes of a TLS and a plain frame, the checksum over a payload
// spread across buffers, frames cut identically whatever chunks the bytes arrive in, the checks
// on received headers, and the refusal to queue a frame the peer would refuse.
#include "qvnrpc/transport/PacketFrame.h"

#include <xxhash.h>

#include <string>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/util/Hex.h"
#include "flow/actor/UnitTest.h"
#include "support/BlobMessage.h"
#include "support/FrameBytes.h"

namespace {

const ProtocolVersion version(0x0E7A00B073000000ULL);
const NetworkAddress peer(IPAddress(0x0A000001), 4500);

FramedPacket frameInto(UnsentPacketQueue& queue, const UID& token, const ISerializeSource& what, bool tls,
                       bool reliable = false) {
	FramedPacket framed = writeFrame(queue, token, what, tls, reliable, version, peer);
	queue.unsent_last = framed.lastBuffer;
	return framed;
}

struct Received {
	UID token;
	std::string message;
	bool operator==(const Received&) const = default;
};

// Feeds `stream` in the given chunk sizes and cuts every frame as soon as it is complete.
std::vector<Received> cutAll(const std::string& stream, bool tls, const std::vector<size_t>& chunks) {
	std::vector<Received> received;
	std::string buffered;
	size_t offset = 0;
	for (size_t chunk : chunks) {
		buffered.append(stream, offset, chunk);
		offset += chunk;
		size_t consumed = 0;
		while (true) {
			const auto* begin = reinterpret_cast<const uint8_t*>(buffered.data()) + consumed;
			const auto frame =
			    cutFrame(begin, reinterpret_cast<const uint8_t*>(buffered.data()) + buffered.size(), tls, peer);
			if (!frame.present()) break;
			received.push_back(
			    {frame.get().token, std::string(reinterpret_cast<const char*>(frame.get().payload) + frameTokenSize,
			                                    frame.get().length - frameTokenSize)});
			consumed = size_t(frame.get().end() - reinterpret_cast<const uint8_t*>(buffered.data()));
		}
		buffered.erase(0, consumed);
	}
	ASSERT(buffered.empty());
	return received;
}

} // namespace

TEST_CASE("/qvnrpc/PacketFrame/goldenBytes") {
	const UID token(0x0807060504030201ULL, 0x1817161514131211ULL);
	const UID message(0x2827262524232221ULL, 0x3837363534333231ULL);
	const SerializeSource<UID> source(message);
	// The object form of a UID message: root offset, file identifier 15597147, padding, vtable,
	// then the table with the UID inline.
	const std::string body = "140000005bfeed00000000000000060014000400"
	                         "0600000021222324252627283132333435363738";
	// Length 56 (token and 40 message bytes), the token, then the message.
	const std::string tlsLength = "38000000";

	UnsentPacketQueue tlsQueue;
	frameInto(tlsQueue, token, source, true);
	ASSERT_EQ(toHex(queuedBytes(tlsQueue)), tlsLength + "0102030405060708" + "1112131415161718" + body);

	UnsentPacketQueue plainQueue;
	frameInto(plainQueue, token, source, false);
	const std::string plain = queuedBytes(plainQueue);
	const uint64_t checksum = XXH3_64bits(plain.data() + 12, plain.size() - 12);
	std::string checksumBytes(reinterpret_cast<const char*>(&checksum), 8);
	ASSERT_EQ(toHex(plain), tlsLength + toHex(checksumBytes) + "0102030405060708" + "1112131415161718" + body);
	co_return Void();
}

TEST_CASE("/qvnrpc/PacketFrame/streamedChecksum") {
	// A payload that starts 100 bytes into one buffer and ends inside the third.
	std::string all;
	PacketBuffer* buffers[3];
	for (auto*& b : buffers) {
		b = PacketBuffer::create();
		deterministicRandom()->fillBytes(b->data(), b->size());
		b->bytes_written = b->size();
		all.append(reinterpret_cast<const char*>(b->data()), size_t(b->size()));
	}
	buffers[0]->next = buffers[1];
	buffers[1]->next = buffers[2];
	const int offset = 100;
	const int length = buffers[0]->size() - offset + buffers[1]->size() + 1234;
	ASSERT_EQ(frameChecksum(buffers[0], offset, length), XXH3_64bits(all.data() + offset, size_t(length)));
	// Inside one buffer the one-shot form is taken.
	ASSERT_EQ(frameChecksum(buffers[1], 5, 77), XXH3_64bits(all.data() + buffers[0]->size() + 5, 77));
	for (auto* b : buffers)
		b->delref();
	co_return Void();
}

TEST_CASE("/qvnrpc/PacketFrame/cutInAnyChunks") {
	// Messages around the buffer size: small ones straddle buffers, from 1 KiB on they start a
	// new one; a run just below 1 KiB straddles several boundaries.
	std::vector<int> sizes = {0, 1, 100, 16000, 16336, 16337, 3, 40000, 8000, 9000, 7, 100000, 5, 1024};
	sizes.insert(sizes.end(), 40, 1000);
	for (bool tls : {false, true}) {
		UnsentPacketQueue queue;
		std::vector<Received> sent;
		for (int size : sizes) {
			std::string content(size_t(size), '\0');
			deterministicRandom()->fillBytes(reinterpret_cast<uint8_t*>(content.data()), size);
			const BlobMessage blob{StringRef(content)};
			const UID token = deterministicRandom()->randomUID();
			frameInto(queue, token, SerializeSource<BlobMessage>(blob), tls);
			ObjectWriter writer(PresetVersion(version));
			writer.serialize(blob);
			sent.push_back({token, writer.toStringRef().toString()});
		}
		const std::string stream = queuedBytes(queue);

		ASSERT(cutAll(stream, tls, {stream.size()}) == sent);
		ASSERT(cutAll(stream, tls, std::vector<size_t>(stream.size(), 1)) == sent);
		std::vector<size_t> chunks;
		for (size_t left = stream.size(); left;) {
			const size_t n = std::min<size_t>(left, size_t(deterministicRandom()->uniformInt(1, 20000)));
			chunks.push_back(n);
			left -= n;
		}
		ASSERT(cutAll(stream, tls, chunks) == sent);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/PacketFrame/receiveChecks") {
	auto header = [](uint32_t length, uint64_t checksum) {
		std::string bytes(reinterpret_cast<const char*>(&length), 4);
		bytes.append(reinterpret_cast<const char*>(&checksum), 8);
		return bytes;
	};
	auto cut = [](const std::string& bytes, bool tls) {
		const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
		return cutFrame(begin, begin + bytes.size(), tls, peer);
	};
	const uint32_t limit = uint32_t(FLOW_KNOBS->PACKET_LIMIT);
	{
		// Refused as soon as the header is in, before any payload.
		TraceEventCapture capture;
		ASSERT(!cut(header(limit + 1, 0).substr(0, 11), false).present());
		ASSERT_EQ(errorCodeOf([&] { cut(header(limit + 1, 0), false); }), error_code_platform_error);
		ASSERT_EQ(errorCodeOf([&] { cut(header(limit + 1, 0).substr(0, 4), true); }), error_code_platform_error);
		ASSERT_EQ(capture.eventsOfType("PacketLimitExceeded").size(), size_t(2));
	}
	{
		// A length of exactly PACKET_LIMIT waits for its payload.
		ASSERT(!cut(header(limit, 0), false).present());
	}
	{
		TraceEventCapture capture;
		const std::string shortPayload(15, 'x');
		ASSERT_EQ(errorCodeOf([&] { cut(header(15, 0) + shortPayload, false); }), error_code_platform_error);
		ASSERT_EQ(capture.eventsOfType("PacketTooSmall").size(), size_t(1));
	}
	{
		TraceEventCapture capture;
		const std::string payload(16, 'x');
		const uint64_t good = XXH3_64bits(payload.data(), payload.size());
		ASSERT(cut(header(16, good) + payload, false).present());
		ASSERT_EQ(errorCodeOf([&] { cut(header(16, good ^ 1) + payload, false); }), error_code_checksum_failed);
		ASSERT_EQ(capture.eventsOfType("ChecksumMismatchUnexp").size(), size_t(1));
		// No checksum on TLS: the same payload after a 4-byte header.
		ASSERT(cut(header(16, 0).substr(0, 4) + payload, true).present());
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/PacketFrame/oversizeRefused") {
	ScopedFlowKnob<int64_t> limit(&FlowKnobs::PACKET_LIMIT, 1000);
	ScopedFlowKnob<int64_t> warning(&FlowKnobs::PACKET_WARNING, 500);
	const std::string content(2000, 'x');
	const BlobMessage big{StringRef(content)};
	UnsentPacketQueue queue;
	{
		TraceEventCapture capture;
		for (bool reliable : {false, true}) {
			ASSERT_EQ(
			    errorCodeOf([&] { frameInto(queue, UID(1, 2), SerializeSource<BlobMessage>(big), false, reliable); }),
			    error_code_serialization_failed);
		}
		ASSERT(queue.unsent_first == nullptr);
		ASSERT_EQ(capture.eventsOfType("PacketLimitExceeded").size(), size_t(2));
	}
	{
		// Above the warning size a frame is still sent, and traced.
		TraceEventCapture capture;
		const BlobMessage large{StringRef(content).substr(0, 700)};
		const FramedPacket framed = frameInto(queue, UID(1, 2), SerializeSource<BlobMessage>(large), false, true);
		ASSERT(framed.reliable != nullptr && framed.length > 500);
		ASSERT_EQ(capture.eventsOfType("LargePacketSent").size(), size_t(1));
		ReliablePacketList kept;
		kept.insert(framed.reliable);
		kept.discardAll();
	}
	co_return Void();
}
