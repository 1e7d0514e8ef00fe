// The MessagePack form in which the UDP span tracer sends each span: a growable byte buffer that
// is reused for every message, the few MessagePack writers the span layout needs, and the span
// layout itself (a 12-element array; identifiers always as uint 64).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "flow/memory/StringRef.h"
#include "flow/util/BigEndian.h"

class Span;

class MessagePackBuffer {
public:
	explicit MessagePackBuffer(uint64_t capacity = 1024);

	// Grows by doubling (and traces "MsgpackResizedBuffer") until n more bytes fit.
	void ensureSpace(uint64_t n) {
		if (used + n > allocated) [[unlikely]]
			grow(n);
	}
	void writeByte(uint8_t byte) {
		ensureSpace(1);
		bytes[used++] = byte;
	}
	void writeBytes(const uint8_t* source, uint64_t n);
	// A type code and n <= 8 bytes of value, most significant first.
	void writeTypedBigEndian(uint8_t typeCode, uint64_t value, int n) {
		ensureSpace(1 + n);
		uint8_t* out = bytes.get() + used;
		out[0] = typeCode;
		writeBigEndian(out + 1, value, n);
		used += 1 + n;
	}

	const uint8_t* data() const { return bytes.get(); }
	uint64_t size() const { return used; }
	uint64_t capacity() const { return allocated; }
	// The next message overwrites the old bytes; the capacity stays.
	void reset() { used = 0; }

private:
	void grow(uint64_t n);

	std::unique_ptr<uint8_t[]> bytes;
	uint64_t used = 0;
	uint64_t allocated;
};

// The type code, then the 8 bytes big-endian.
void writeTyped64(MessagePackBuffer& buffer, uint64_t value, uint8_t typeCode);
void writeTypedDouble(MessagePackBuffer& buffer, double value, uint8_t typeCode);
// fixstr, str 8 or str 16 by length. A longer string is traced "MsgpackSerializeString" and cut
// to 65535 bytes, so that the message stays readable.
void writeString(MessagePackBuffer& buffer, const StringRef& text);
// Appends one span message.
void encodeSpan(const Span& span, MessagePackBuffer& buffer);
