// Big-endian integer coding: most significant byte first, the order of numbers inside keys (so
// that they sort by value) and of wire formats that fix it. Inline, for hot writers.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace big_endian_detail {
inline uint64_t toBigEndian(uint64_t value) {
	if constexpr (std::endian::native == std::endian::little)
		return __builtin_bswap64(value);
	else
		return value;
}
} // namespace big_endian_detail

// The low `n` bytes of `value` (0 <= n <= 8) into out[0..n).
inline void writeBigEndian(uint8_t* out, uint64_t value, int n) {
	const uint64_t ordered = big_endian_detail::toBigEndian(value);
	std::memcpy(out, reinterpret_cast<const uint8_t*>(&ordered) + 8 - n, size_t(n));
}

// All bytes of `value`.
template <std::unsigned_integral T>
inline void writeBigEndian(uint8_t* out, T value) {
	writeBigEndian(out, uint64_t(value), int(sizeof(T)));
}

// The number in in[0..n) (0 <= n <= 8).
inline uint64_t readBigEndian(const uint8_t* in, int n) {
	uint64_t ordered = 0;
	std::memcpy(reinterpret_cast<uint8_t*>(&ordered) + 8 - n, in, size_t(n));
	return big_endian_detail::toBigEndian(ordered);
}

template <std::unsigned_integral T>
inline T readBigEndian(const uint8_t* in) {
	return T(readBigEndian(in, int(sizeof(T))));
}
