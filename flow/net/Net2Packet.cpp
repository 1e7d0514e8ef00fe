// Packet buffers and their queues. A buffer's bytes are copied in once, by the writer; sending
// takes them in place and only moves counters. Sensitive bytes are wiped with OPENSSL_cleanse,
// which the compiler may not drop as a dead store.
#include "flow/net/Net2Packet.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "flow/actor/Assert.h"
#include "flow/memory/LargeBlockCache.h"
#include "flow/net/Network.h"

static_assert(sizeof(PacketBuffer) == 48, "the buffer header is packed into 48 bytes");

PacketBuffer::PacketBuffer(int capacity)
    : dataBegin(reinterpret_cast<uint8_t*>(this + 1)),
      capacity(capacity),
      enqueuedAt(g_network ? g_network->now() : 0) {}

PacketBuffer* PacketBuffer::create(int capacity) {
	capacity = std::max(capacity, minimumCapacity);
	size_t blockSize = sizeof(PacketBuffer) + size_t(capacity);
	void* block;
	if (detail::g_active) {
		block = fastAllocDebugAllocate(blockSize);
	} else if (LargeBlockCache::holds(blockSize)) {
		// A large message's buffer is reused by the next one rather than faulted in afresh.
		blockSize = LargeBlockCache::blockSize(blockSize);
		block = LargeBlockCache::allocate(blockSize);
	} else {
		block = ::operator new(blockSize);
	}
	return new (block) PacketBuffer(int(blockSize - sizeof(PacketBuffer)));
}

void PacketBuffer::delref() {
	if (--references) return;
	if (sensitiveLength) {
		OPENSSL_cleanse(data() + sensitiveOffset, size_t(sensitiveLength));
		if (detail::g_active) fastAllocDebugTrackWiped(data() + sensitiveOffset, sensitiveLength);
	}
	const size_t blockSize = sizeof(PacketBuffer) + size_t(capacity);
	this->~PacketBuffer();
	if (detail::g_active)
		fastAllocDebugRelease(this);
	else if (LargeBlockCache::holds(blockSize))
		LargeBlockCache::release(this, blockSize);
	else
		::operator delete(this);
}

void PacketBuffer::markSensitive(const uint8_t* begin, int length) {
	ASSERT(data() <= begin);
	ASSERT(data() + this->size() >= begin + length);
	int offset = int(begin - data());
	if (sensitiveOffset < 0) {
		sensitiveOffset = offset;
		sensitiveLength = length;
		return;
	}
	int end = std::max(sensitiveOffset + sensitiveLength, offset + length);
	sensitiveOffset = std::min(sensitiveOffset, offset);
	sensitiveLength = end - sensitiveOffset;
}

void ReservedSpan::write(const void* data, int n) {
	writeAt(data, n, 0);
}

void ReservedSpan::writeAt(const void* data, int n, int offset) {
	const auto* bytes = static_cast<const uint8_t*>(data);
	if (offset + n <= firstLength) {
		std::memcpy(begin + offset, bytes, n);
	} else if (offset < firstLength) {
		int head = firstLength - offset;
		std::memcpy(begin + offset, bytes, head);
		std::memcpy(next, bytes + head, n - head);
	} else {
		std::memcpy(next + (offset - firstLength), bytes, n);
	}
}

void ReservedSpan::writeAndShrink(const void* data, int n) {
	write(data, n);
	if (n <= firstLength) {
		begin += n;
		firstLength -= n;
	} else {
		next += n - firstLength;
		firstLength = 0;
	}
}

void ReliablePacket::insertBefore(ReliablePacket* element) {
	next = element;
	prev = element->prev;
	prev->next = this;
	element->prev = this;
}

void ReliablePacket::remove() {
	prev->next = next;
	next->prev = prev;
	for (ReliablePacket* piece = this; piece;) {
		ReliablePacket* following = piece->cont;
		piece->buffer->delref();
		delete piece;
		piece = following;
	}
}

void ReliablePacketList::discardAll() {
	while (!empty())
		first()->remove();
}

PacketBuffer* ReliablePacketList::compact(PacketBuffer* into, PacketBuffer* end) {
	for (ReliablePacket* packet = first(); packet != &sentinel; packet = packet->next) {
		for (ReliablePacket* piece = packet; piece; piece = piece->cont) {
			if (piece->buffer == end) return into;
			if (into->bytesUnwritten() == 0) {
				PacketBuffer* grown = PacketBuffer::create(into->bytes_written);
				into->next = grown;
				into = grown;
			}
			int n = piece->end - piece->begin;
			int room = into->bytesUnwritten();
			if (n > room) {
				auto* rest = new ReliablePacket;
				rest->buffer = piece->buffer;
				rest->buffer->addref();
				rest->begin = piece->begin + room;
				rest->end = piece->end;
				rest->cont = piece->cont;
				piece->cont = rest;
				n = room;
			}
			std::memcpy(into->data() + into->bytes_written, piece->buffer->data() + piece->begin, n);
			piece->buffer->delref();
			piece->buffer = into;
			into->addref();
			piece->begin = into->bytes_written;
			piece->end = piece->begin + n;
			into->bytes_written += n;
		}
	}
	return into;
}

void PacketWriter::init(PacketBuffer* buffer, ReliablePacket* reliable) {
	this->buffer = buffer;
	this->reliable = reliable;
	writtenLength = -buffer->bytes_written;
	if (reliable) {
		reliable->buffer = buffer;
		buffer->addref();
		reliable->begin = buffer->bytes_written;
	}
}

void PacketWriter::nextBuffer(int bytesNeeded) {
	writtenLength += buffer->bytes_written;
	PacketBuffer* grown = PacketBuffer::create(bytesNeeded);
	buffer->next = grown;
	if (reliable) {
		reliable->end = buffer->bytes_written;
		auto* piece = new ReliablePacket;
		piece->buffer = grown;
		grown->addref();
		piece->begin = 0;
		reliable->cont = piece;
		reliable = piece;
	}
	buffer = grown;
}

void PacketWriter::serializeBytes(const void* data, int n) {
	const auto* bytes = static_cast<const uint8_t*>(data);
	while (true) {
		int chunk = std::min(buffer->bytesUnwritten(), n);
		std::memcpy(buffer->data() + buffer->bytes_written, bytes, chunk);
		buffer->bytes_written += chunk;
		bytes += chunk;
		n -= chunk;
		if (!n) return;
		nextBuffer(n);
	}
}

void PacketWriter::writeAhead(int n, ReservedSpan* span) {
	span->begin = buffer->data() + buffer->bytes_written;
	int room = buffer->bytesUnwritten();
	if (room >= n) {
		span->firstLength = n;
		span->next = nullptr;
		buffer->bytes_written += n;
		return;
	}
	span->firstLength = room;
	buffer->bytes_written = buffer->size();
	nextBuffer(n - room);
	buffer->bytes_written = n - room;
	span->next = buffer->data();
}

PacketBuffer* PacketWriter::finish() {
	writtenLength += buffer->bytes_written;
	if (reliable) {
		reliable->cont = nullptr;
		reliable->end = buffer->bytes_written;
	}
	return buffer;
}

UnsentPacketQueue::UnsentPacketQueue()
    : queueWait(Histogram::getHistogram("UnsentPacketQueue", "QueueWait", Histogram::Unit::milliseconds)) {}

PacketBuffer* UnsentPacketQueue::getWriteBuffer(int sizeHint) {
	if (unsent_last) return unsent_last;
	ASSERT(!unsent_first);
	unsent_first = unsent_last = PacketBuffer::create(sizeHint);
	return unsent_last;
}

void UnsentPacketQueue::sent(int n) {
	while (n) {
		PacketBuffer* b = unsent_first;
		ASSERT(unsent_first);
		int total = b->bytes_sent + n;
		int rest = total - b->bytes_written;
		bool finished = rest > 0 || (rest == 0 && (b->next || b->size() == total));
		if (!finished) {
			b->bytes_sent = total;
			ASSERT(b->bytes_sent <= b->size());
			return;
		}
		b->bytes_sent = b->bytes_written;
		ASSERT(b->bytes_written <= b->size());
		queueWait->sampleSeconds(g_network->now() - b->enqueueTime());
		unsent_first = b->next;
		if (!unsent_first) unsent_last = nullptr;
		b->delref();
		n = rest;
	}
}

void UnsentPacketQueue::discardAll() {
	while (unsent_first) {
		PacketBuffer* following = unsent_first->next;
		unsent_first->delref();
		unsent_first = following;
	}
	unsent_last = nullptr;
}

UnsentBufferSequence::UnsentBufferSequence(const PacketBuffer* first, int limit) : current(first), remaining(limit) {
	ASSERT(limit > 0);
}

int UnsentBufferSequence::size() const {
	return std::min(current->bytes_written - current->bytes_sent, remaining);
}

void UnsentBufferSequence::advance() {
	remaining -= current->bytes_written - current->bytes_sent;
	current = current->next;
}
