// Packet buffers: how a writer splits bytes across buffers and kept pieces, reserved spans that
// straddle two buffers, the queue's accounting of sent bytes, compaction of kept packets, and the
// wipe of sensitive bytes before a buffer's memory goes.
#include <cstring>
#include <vector>

#include "flow/net/Net2Packet.h"
#include "flow/actor/UnitTest.h"

namespace {

std::vector<uint8_t> pattern(int n, uint8_t seed) {
	std::vector<uint8_t> bytes(n);
	for (int i = 0; i < n; ++i)
		bytes[i] = uint8_t(seed + i * 7);
	return bytes;
}

} // namespace

TEST_CASE("/flow/Net2Packet/writerSplits") {
	std::vector<uint8_t> bytes = pattern(20000, 1);
	PacketBuffer* first = PacketBuffer::create();
	ASSERT_EQ(first->size(), 16336);
	auto* reliable = new ReliablePacket;
	ReliablePacketList kept;
	kept.insert(reliable);
	PacketWriter writer(first, reliable);
	writer.serializeBytes(bytes.data(), int(bytes.size()));
	PacketBuffer* last = writer.finish();

	ASSERT_EQ(writer.length(), 20000);
	ASSERT(first->next == last);
	ASSERT_EQ(first->bytes_written, 16336);
	ASSERT_EQ(last->size(), 16336);
	ASSERT_EQ(last->bytes_written, 3664);
	ASSERT(std::memcmp(first->data(), bytes.data(), 16336) == 0);
	ASSERT(std::memcmp(last->data(), bytes.data() + 16336, 3664) == 0);
	// Two kept pieces, each holding a reference beside the chain's own.
	ASSERT(reliable->buffer == first && reliable->begin == 0 && reliable->end == 16336);
	ASSERT(reliable->cont && reliable->cont->buffer == last && reliable->cont->begin == 0 &&
	       reliable->cont->end == 3664 && !reliable->cont->cont);
	ASSERT_EQ(first->refCount(), 2);
	ASSERT_EQ(last->refCount(), 2);

	kept.discardAll();
	ASSERT_EQ(first->refCount(), 1);
	ASSERT_EQ(last->refCount(), 1);
	first->delref();
	last->delref();
	co_return Void();
}

TEST_CASE("/flow/Net2Packet/reservedSpanAcrossBuffers") {
	PacketBuffer* first = PacketBuffer::create();
	first->bytes_written = first->size() - 2;
	PacketWriter writer(first, nullptr);
	ReservedSpan span;
	writer.writeAhead(4, &span);
	PacketBuffer* second = first->next;
	ASSERT(second && span.firstLength == 2 && span.next == second->data() && second->bytes_written == 2);
	const uint8_t value[4] = {1, 2, 3, 4};
	span.write(value, 4);
	ASSERT(first->data()[first->size() - 2] == 1 && first->data()[first->size() - 1] == 2);
	ASSERT(second->data()[0] == 3 && second->data()[1] == 4);
	ASSERT(writer.finish() == second);
	ASSERT_EQ(writer.length(), 4);
	first->delref();
	second->delref();
	co_return Void();
}

TEST_CASE("/flow/Net2Packet/sentAccounting") {
	{
		UnsentPacketQueue q;
		PacketBuffer* b = q.getWriteBuffer();
		b->bytes_written = 100;
		q.sent(60);
		ASSERT_EQ(b->bytes_sent, 60);
		// The last buffer, not full: it stays for further writes.
		q.sent(40);
		ASSERT(q.unsent_first == b && b->bytes_sent == 100);
	}
	{
		UnsentPacketQueue q;
		PacketBuffer* first = q.getWriteBuffer();
		first->bytes_written = 16336;
		PacketBuffer* second = PacketBuffer::create();
		second->bytes_written = 10;
		first->next = second;
		q.unsent_last = second;
		q.sent(16340);
		ASSERT(q.unsent_first == second && second->bytes_sent == 4);

		UnsentBufferSequence sequence(q.getUnsent(), 100);
		ASSERT(!sequence.done() && sequence.size() == 6 && sequence.data() == second->data() + 4);
		sequence.advance();
		ASSERT(sequence.done());
	}
	co_return Void();
}

TEST_CASE("/flow/Net2Packet/compact") {
	ReliablePacketList kept;
	std::vector<PacketBuffer*> sources;
	for (int i = 0; i < 3; ++i) {
		PacketBuffer* source = PacketBuffer::create();
		sources.push_back(source);
		std::vector<uint8_t> bytes = pattern(10000, uint8_t(i * 50));
		auto* packet = new ReliablePacket;
		kept.insert(packet);
		PacketWriter writer(source, packet);
		writer.serializeBytes(bytes.data(), int(bytes.size()));
		writer.finish();
	}
	PacketBuffer* into = PacketBuffer::create();
	PacketBuffer* last = kept.compact(into, nullptr);
	ASSERT(into->next == last && into->bytes_written == 16336 && last->bytes_written == 30000 - 16336);

	// Every piece now refers to the new buffers, and holds their bytes in order.
	std::vector<uint8_t> expected;
	for (int i = 0; i < 3; ++i) {
		std::vector<uint8_t> bytes = pattern(10000, uint8_t(i * 50));
		expected.insert(expected.end(), bytes.begin(), bytes.end());
	}
	std::vector<uint8_t> seen;
	int pieces = 0;
	ReliablePacket* packet = kept.first();
	for (int i = 0; i < 3; ++i, packet = packet->next) {
		for (ReliablePacket* piece = packet; piece; piece = piece->cont, ++pieces) {
			ASSERT(piece->buffer == into || piece->buffer == last);
			seen.insert(seen.end(), piece->buffer->data() + piece->begin, piece->buffer->data() + piece->end);
		}
	}
	ASSERT_EQ(pieces, 4); // the second packet split across the two buffers
	ASSERT(seen == expected);
	for (PacketBuffer* source : sources)
		ASSERT_EQ(source->refCount(), 1);

	kept.discardAll();
	for (PacketBuffer* source : sources)
		source->delref();
	into->delref();
	last->delref();
	co_return Void();
}

TEST_CASE("/flow/Net2Packet/sensitiveWipe") {
	fastAllocDebugBegin();
	PacketBuffer* b = PacketBuffer::create();
	std::memset(b->data(), 0xAB, 64);
	b->markSensitive(b->data() + 8, 16);
	b->markSensitive(b->data() + 20, 20); // widens to [8, 40)
	uint8_t* data = b->data();
	b->delref();
	// The debug allocator keeps the released block readable.
	const auto& wiped = fastAllocDebugWipedSet();
	bool recorded = wiped.size() == 1 && wiped[0].first == data + 8 && wiped[0].second == 32;
	bool zeroed = true;
	for (int i = 0; i < 64; ++i)
		zeroed = zeroed && (data[i] == ((i >= 8 && i < 40) ? 0 : 0xAB));
	fastAllocDebugEnd();
	ASSERT(recorded && zeroed);
	co_return Void();
}
