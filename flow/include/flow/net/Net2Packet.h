// Outgoing bytes of a connection: written once into chained, reference-counted PacketBuffers
// (through a PacketWriter), kept for resending as ReliablePackets until the peer acknowledges
// them, and queued for the socket in an UnsentPacketQueue, which the write path drains in place.
// Network thread only.
#pragma once

#include <cstdint>

#include "flow/memory/FastAlloc.h"
#include "flow/metrics/Histogram.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Reference.h"

// A 48-byte header and its data area, allocated as one block. Bytes in the marked sensitive
// range are wiped before the block is freed.
class PacketBuffer : NonCopyable {
	uint8_t* dataBegin;

public:
	// Smallest data area: with the header, a 16 KiB block.
	static constexpr int minimumCapacity = 16336;

	// A buffer of capacity at least max(capacity, minimumCapacity) holding one reference (large
	// ones are rounded up to the size class they are cached in).
	static PacketBuffer* create(int capacity = 0);

	uint8_t* data() const { return dataBegin; }
	int size() const { return capacity; }
	int bytesUnwritten() const { return capacity - bytes_written; }
	double enqueueTime() const { return enqueuedAt; }
	int refCount() const { return references; }

	void addref() { ++references; }
	void delref();

	// Widens the sensitive range to cover [begin, begin + length), which must lie in the data.
	void markSensitive(const uint8_t* begin, int length);

	PacketBuffer* next = nullptr;
	int32_t bytes_written = 0;
	int32_t bytes_sent = 0;

private:
	explicit PacketBuffer(int capacity);

	int32_t references = 1;
	int32_t capacity;
	int32_t sensitiveOffset = -1;
	int32_t sensitiveLength = 0;
	double enqueuedAt;
};

// A span reserved ahead of time, filled in later; it may continue in a second buffer.
struct ReservedSpan {
	uint8_t* begin = nullptr;
	uint8_t* next = nullptr;
	int firstLength = 0;

	void write(const void* data, int n);
	void writeAt(const void* data, int n, int offset);
	// Writes at the front and drops the written bytes from the span.
	void writeAndShrink(const void* data, int n);
};

// One piece of a packet kept for resending: [begin, end) of a buffer it holds a reference to.
// A packet's first piece links it into its peer's circular list.
struct ReliablePacket : FastAllocated<ReliablePacket> {
	PacketBuffer* buffer = nullptr;
	ReliablePacket* cont = nullptr;
	ReliablePacket* prev = nullptr;
	ReliablePacket* next = nullptr;
	int begin = 0;
	int end = 0;

	void insertBefore(ReliablePacket* element);
	// Unlinks the packet and releases every piece.
	void remove();
};

class ReliablePacketList : NonCopyable {
public:
	ReliablePacketList() { sentinel.prev = sentinel.next = &sentinel; }
	bool empty() const { return sentinel.next == &sentinel; }
	ReliablePacket* first() { return sentinel.next; }
	// Appends a packet.
	void insert(ReliablePacket* packet) { packet->insertBefore(&sentinel); }
	void discardAll();
	// Copies every kept piece, in order, to the end of the chain starting at `into`, stopping
	// at the first piece in `end`; returns the last buffer written.
	PacketBuffer* compact(PacketBuffer* into, PacketBuffer* end);

private:
	ReliablePacket sentinel;
};

// Writes one packet at the end of a buffer chain, growing the chain as it fills.
class PacketWriter {
public:
	PacketWriter() = default;
	PacketWriter(PacketBuffer* buffer, ReliablePacket* reliable) { init(buffer, reliable); }

	void init(PacketBuffer* buffer, ReliablePacket* reliable);
	void serializeBytes(const void* data, int n);
	void writeAhead(int n, ReservedSpan* span);
	// Ends the packet: the buffer holding its last byte. length() is then the bytes written.
	PacketBuffer* finish();
	int length() const { return writtenLength; }

private:
	void nextBuffer(int bytesNeeded);

	PacketBuffer* buffer = nullptr;
	ReliablePacket* reliable = nullptr;
	int writtenLength = 0;
};

// A connection's buffers not yet completely sent.
class UnsentPacketQueue : NonCopyable {
public:
	UnsentPacketQueue();
	~UnsentPacketQueue() { discardAll(); }

	// The last buffer, or a new one of at least sizeHint bytes when the queue is empty.
	PacketBuffer* getWriteBuffer(int sizeHint = 0);
	// `n` bytes were handed to the socket: finished buffers are released.
	void sent(int n);
	void discardAll();
	bool empty() const { return !unsent_first; }
	PacketBuffer* getUnsent() const { return unsent_first; }

	PacketBuffer* unsent_first = nullptr;
	PacketBuffer* unsent_last = nullptr;

private:
	Reference<Histogram> queueWait;
};

// The unsent bytes of a chain of buffers as a sequence of ranges for one scattered write, at most
// `limit` bytes in all.
class UnsentBufferSequence {
public:
	UnsentBufferSequence(const PacketBuffer* first, int limit);
	bool done() const { return !current || remaining <= 0; }
	const uint8_t* data() const { return current->data() + current->bytes_sent; }
	int size() const;
	void advance();

private:
	const PacketBuffer* current;
	int remaining;
};
