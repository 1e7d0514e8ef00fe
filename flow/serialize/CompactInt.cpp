// The CompactInt byte layout: e + 1 big-endian bytes whose top e + 1 bits are ones, then a zero,
// with the magnitude right-aligned; every byte complemented for a negative value.
#include "flow/serialize/CompactInt.h"

#include <bit>

void CompactInt::write(std::string& out) const {
	uint32_t u = value >= 0 ? uint32_t(value) : ~uint32_t(value);
	int extra = std::bit_width(u) / 7;
	// Built as a 64-bit word: five bytes hold the largest magnitude with its marker bits.
	uint64_t word = u | (~uint64_t(0) << (8 * (extra + 1) - (extra + 1)));
	uint8_t flip = value < 0 ? 0xff : 0;
	for (int i = extra; i >= 0; --i)
		out.push_back(char(uint8_t(word >> (8 * i)) ^ flip));
}

CompactInt CompactInt::read(BinaryReader& reader) {
	uint8_t first = *reader.readBytes(1);
	uint8_t flip = (first & 0x80) ? 0 : 0xff;
	first ^= flip;
	int extra = 0;
	while (extra < 7 && (first & (0x40 >> extra)))
		++extra;
	uint64_t u = first & (0x7f >> (extra + 1));
	const uint8_t* rest = reader.readBytes(extra);
	for (int i = 0; i < extra; ++i)
		u = (u << 8) | uint8_t(rest[i] ^ flip);
	uint32_t bits = uint32_t(u);
	return CompactInt(flip ? int32_t(~bits) : int32_t(bits));
}
