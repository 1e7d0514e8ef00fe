// BlockReader: a cursor over one block of a backup file (or one decrypted block text). Block
// versions are host-order (little-endian) int32, string lengths big-endian uint32; strings come
// back as views into the buffer, never copied. A read of one or more bytes with nothing left
// fails with end_of_stream; a read running past the end fails with the reader's failure error.
#pragma once

#include <cstdint>
#include <cstring>

#include "flow/actor/Error.h"
#include "flow/memory/StringRef.h"
#include "flow/util/BigEndian.h"

class BlockReader {
public:
	BlockReader(const uint8_t* begin, const uint8_t* end, Error (*failure)())
	    : pos(begin), end(end), failure(failure) {}
	BlockReader(StringRef text, Error (*failure)()) : BlockReader(text.begin(), text.end(), failure) {}

	const uint8_t* position() const { return pos; }
	bool eof() const { return pos == end; }
	// The next byte; only when not at the end.
	uint8_t peekByte() const { return *pos; }
	int remaining() const { return int(end - pos); }

	const uint8_t* consume(int bytes) {
		if (bytes == 0) return pos;
		if (pos == end) throw end_of_stream();
		if (bytes < 0 || bytes > end - pos) throw failure();
		const uint8_t* at = pos;
		pos += bytes;
		return at;
	}
	int32_t consumeInt32LE() {
		uint32_t v;
		std::memcpy(&v, consume(4), 4);
		return int32_t(v);
	}
	uint32_t consumeUInt32BE() { return readBigEndian<uint32_t>(consume(4)); }
	StringRef consumeBytes(uint32_t bytes) {
		if (bytes > uint32_t(INT32_MAX)) {
			if (pos == end) throw end_of_stream();
			throw failure();
		}
		return StringRef(consume(int(bytes)), int(bytes));
	}
	// A big-endian length and that many bytes.
	StringRef consumeString() { return consumeBytes(consumeUInt32BE()); }

private:
	const uint8_t* pos;
	const uint8_t* end;
	Error (*failure)();
};
