// lookup3's hashlittle. The blocks are read bytewise (little-endian) rather than as words, so
// the result is the published one on every alignment and nothing past the end is read.
#include "flow/util/Hash.h"

namespace {

constexpr uint32_t rot(uint32_t x, int k) {
	return (x << k) | (x >> (32 - k));
}

uint32_t readLittle(const uint8_t* p, size_t n) {
	uint32_t v = 0;
	for (size_t i = 0; i < n; ++i)
		v |= uint32_t(p[i]) << (8 * i);
	return v;
}

void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
	a -= c;
	a ^= rot(c, 4);
	c += b;
	b -= a;
	b ^= rot(a, 6);
	a += c;
	c -= b;
	c ^= rot(b, 8);
	b += a;
	a -= c;
	a ^= rot(c, 16);
	c += b;
	b -= a;
	b ^= rot(a, 19);
	a += c;
	c -= b;
	c ^= rot(b, 4);
	b += a;
}

void finalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
	c ^= b;
	c -= rot(b, 14);
	a ^= c;
	a -= rot(c, 11);
	b ^= a;
	b -= rot(a, 25);
	c ^= b;
	c -= rot(b, 16);
	a ^= c;
	a -= rot(c, 4);
	b ^= a;
	b -= rot(a, 14);
	c ^= b;
	c -= rot(b, 24);
}

} // namespace

uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
	const uint8_t* k = static_cast<const uint8_t*>(key);
	uint32_t a, b, c;
	a = b = c = 0xdeadbeef + uint32_t(length) + initval;

	while (length > 12) {
		a += readLittle(k, 4);
		b += readLittle(k + 4, 4);
		c += readLittle(k + 8, 4);
		mix(a, b, c);
		length -= 12;
		k += 12;
	}
	if (length == 0) return c;
	// The last 1-12 bytes: zero bytes past the end would change nothing, so read only what is there.
	a += readLittle(k, length < 4 ? length : 4);
	if (length > 4) b += readLittle(k + 4, length < 8 ? length - 4 : 4);
	if (length > 8) c += readLittle(k + 8, length - 8);
	finalMix(a, b, c);
	return c;
}
