// CRC-32C over the reflected polynomial 0x82F63B78: the SSE4.2 instruction eight bytes at a time
// where the processor has it, else a byte table.
#include "flow/util/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

constexpr std::array<uint32_t, 256> crcTable = [] {
	std::array<uint32_t, 256> table{};
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t c = i;
		for (int bit = 0; bit < 8; ++bit)
			c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
		table[i] = c;
	}
	return table;
}();

// Both work on the register, not complemented.
uint32_t byTable(uint32_t reg, const uint8_t* data, size_t length) {
	for (size_t i = 0; i < length; ++i)
		reg = crcTable[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
	return reg;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t byInstruction(uint32_t reg, const uint8_t* data, size_t length) {
	uint64_t wide = reg;
	for (; length >= 8; data += 8, length -= 8) {
		uint64_t word;
		std::memcpy(&word, data, 8);
		wide = _mm_crc32_u64(wide, word);
	}
	reg = uint32_t(wide);
	for (; length > 0; ++data, --length)
		reg = _mm_crc32_u8(reg, *data);
	return reg;
}

const bool hasInstruction = __builtin_cpu_supports("sse4.2");
#endif

} // namespace

uint32_t crc32c(uint32_t crc, const uint8_t* data, size_t length) {
#if defined(__x86_64__)
	if (hasInstruction) return ~byInstruction(~crc, data, length);
#endif
	return ~byTable(~crc, data, length);
}
