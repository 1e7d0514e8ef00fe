// Table-driven CRC-32C over the reflected polynomial 0x82F63B78.
#include "qvnclient/Crc32c.h"

#include <array>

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
} // namespace

uint32_t crc32c(uint32_t crc, const uint8_t* data, size_t length) {
	crc = ~crc;
	for (size_t i = 0; i < length; ++i)
		crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
	return ~crc;
}
